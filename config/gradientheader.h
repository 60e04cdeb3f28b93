// A wizard-style header panel: a bold caption and a comment line over a
// vertical gradient. Paints only; user-interface thread only.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class TGradientHeader : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString caption READ caption WRITE setCaption)
  Q_PROPERTY(QString comment READ comment WRITE setComment)

 public:
  explicit TGradientHeader(QWidget* parent = nullptr);

  QString caption() const { return caption_; }
  QString comment() const { return comment_; }
  void setCaption(const QString& caption);
  void setComment(const QString& comment);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  QString comment_;
  QColor top_{0xA6, 0xCA, 0xF0};
  QColor bottom_{Qt::white};
};
