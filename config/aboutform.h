// The About dialog: a frameless, shaped window that stays on top and leads
// to the Versions and Legal dialogs. Modal to its owner only, like every
// dialog of the tool, so that the help window stays usable. User-interface
// thread only.
#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QRegion>
#include <memory>

namespace Ui {
class TAboutForm;
}

namespace gravix {

// Pure: the region of `mask` whose pixels are not `outside` (the colour that
// marks what lies outside the window).
QRegion RegionFromMask(const QImage& mask, QColor outside);

// The About dialog's mask picture: a rounded outline on fuchsia.
QImage AboutMaskImage(QSize size);

}  // namespace gravix

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutForm(QWidget* owner);
  ~TAboutForm() override;

 public slots:
  void btnOkClick();
  void btnMoreClick();
  void btnLegalClick();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<Ui::TAboutForm> ui;
};
