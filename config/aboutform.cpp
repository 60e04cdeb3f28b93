#include "config/aboutform.h"

#include <QBitmap>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "config/eulaform.h"
#include "config/moreform.h"
#include "config/netserverconfigform.h"
#include "ui_aboutform.h"

namespace gravix {

QRegion RegionFromMask(const QImage& mask, QColor outside) {
  // The pixels of the colour become the bitmap's color0 pixels, which a
  // region built from it leaves out.
  const QImage bits = mask.createMaskFromColor(outside.rgb(), Qt::MaskInColor);
  return QRegion(QBitmap::fromImage(bits));
}

QImage AboutMaskImage(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(Qt::magenta));
  QPainter painter(&image);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // A card with rounded corners and a tab on its upper left for the title.
  QPainterPath card;
  card.addRoundedRect(QRectF(0, 16, size.width(), size.height() - 16), 26, 26);
  QPainterPath tab;
  tab.addRoundedRect(QRectF(24, 0, 200, 60), 14, 14);
  painter.drawPath(card.united(tab));
  return image;
}

}  // namespace gravix

TAboutForm::TAboutForm(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TAboutForm>()) {
  ui->setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  // Modal to its owner only, so that the help window stays usable.
  setWindowModality(Qt::WindowModal);
  setFixedSize(461, 401);
  move(gravix::CentredOnScreen(size(), screen()));
  // The shaper: everything the mask picture paints fuchsia is cut away.
  setMask(gravix::RegionFromMask(gravix::AboutMaskImage(size()), QColor(Qt::magenta)));
  ui->btnOk->setDefault(true);

  connect(ui->btnOk, &QPushButton::clicked, this, &TAboutForm::btnOkClick);
  connect(ui->btnMore, &QPushButton::clicked, this, &TAboutForm::btnMoreClick);
  connect(ui->btnLegal, &QPushButton::clicked, this, &TAboutForm::btnLegalClick);
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::btnOkClick() { accept(); }

void TAboutForm::btnMoreClick() {
  TMoreForm more(this);
  more.exec();
}

void TAboutForm::btnLegalClick() {
  TEULAForm eula(this);
  if (eula.Loaded()) eula.exec();
}

void TAboutForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, width() * 0.4, height());
  background.setColorAt(0, QColor(0x16, 0x3E, 0x7A));
  background.setColorAt(1, QColor(0x2E, 0x78, 0xC8));
  painter.fillRect(rect(), background);
  // Rings of a network behind the title.
  painter.setPen(QPen(QColor(255, 255, 255, 40), 2));
  for (int r = 40; r <= 160; r += 40) painter.drawEllipse(QPoint(width() - 70, 90), r, r);
  painter.setPen(QPen(QColor(255, 255, 255, 90), 1));
  painter.drawLine(44, 160, width() - 44, 160);
  painter.drawLine(44, 284, width() - 44, 284);
}
