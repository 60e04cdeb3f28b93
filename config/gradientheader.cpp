/*
 * Paints a header with a vertical gradient, a three-node glyph at the right, a bold caption over
 * an indented comment, and a grey bottom line. The setters store the text and call update, so a
 * change appears at the next paint rather than at once.
 */
#include "config/gradientheader.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

TGradientHeader::TGradientHeader(QWidget* parent) : QWidget(parent) {}

void TGradientHeader::setCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void TGradientHeader::setComment(const QString& comment) {
  comment_ = comment;
  update();
}

void TGradientHeader::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient gradient(0, 0, 0, height());
  gradient.setColorAt(0, top_);
  gradient.setColorAt(1, bottom_);
  painter.fillRect(rect(), gradient);

  // A small network glyph at the right: three linked nodes.
  const QPointF a(width() - 52, 18), b(width() - 28, 14), c(width() - 38, 40);
  painter.setPen(QPen(QColor(0x2F, 0x5F, 0xA8), 2));
  painter.drawLine(a, b);
  painter.drawLine(b, c);
  painter.drawLine(c, a);
  painter.setBrush(QColor(0x2F, 0x5F, 0xA8));
  for (const QPointF& p : {a, b, c}) painter.drawEllipse(p, 5, 5);

  painter.setPen(Qt::black);
  QFont bold = font();
  bold.setBold(true);
  bold.setPointSizeF(font().pointSizeF() + 1);
  painter.setFont(bold);
  // Both text rectangles end at width() - 68, left of the glyph's leftmost node edge at width() -
  // 57, so the text is laid out clear of the glyph.
  painter.drawText(QRect(12, 8, width() - 80, 22), Qt::AlignLeft | Qt::AlignVCenter, caption_);
  painter.setFont(font());
  painter.drawText(QRect(28, 30, width() - 96, 22), Qt::AlignLeft | Qt::AlignVCenter, comment_);

  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.drawLine(0, height() - 1, width(), height() - 1);
}
