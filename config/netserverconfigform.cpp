#include "config/netserverconfigform.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLinearGradient>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <stdexcept>

#include "config/aboutform.h"
#include "config/helpwindow.h"
#include "config/lantext.h"
#include "config/lantextvalidator.h"
#include "config/messagebox.h"
#include "config/toolfiles.h"
#include "platform/posix/programfolder.h"
#include "ui_netserverconfigform.h"

TNetServerConfigForm* NetServerConfigForm = nullptr;
std::string DatabasePath;

namespace gravix {

QPoint CentredOnScreen(QSize size, const QScreen* screen) {
  if (screen == nullptr) return {};
  return QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, screen->availableGeometry())
      .topLeft();
}

QSize FittedWindowSize(QSize designed, QSize available, QMargins frame) {
  const QSize room = available.shrunkBy(frame);
  return designed.boundedTo(room.expandedTo(QSize(1, 1)));
}

void TerminateApplication() {
  // Queued, so that a request made while the window is still being shown,
  // before the event loop runs, is honoured once it does.
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                            Qt::QueuedConnection);
}

}  // namespace gravix

namespace {

using gravix::BoxIcon;
using gravix::ShowMessageBox;

// SQLite's own message for `e` where it adds to the error's text: a failure
// the layer found itself has none, and a text that already holds it would
// only repeat it.
QString SqliteOwnMessage(const gravix::SqliteError& e) {
  const std::string own = !e.SqliteMessage().empty()               ? e.SqliteMessage()
                          : e.ErrorCode() < gravix::kSqliteDbError ? sqlite3_errstr(e.ErrorCode())
                                                                   : "";
  if (own.empty() || std::string_view(e.ErrorMessage()).find(own) != std::string_view::npos)
    return QString();
  return QString::fromUtf8(own);
}

// Lines of an informative text, the empty ones left out.
QString DetailLines(const QStringList& lines) {
  QStringList kept;
  for (const QString& line : lines)
    if (!line.isEmpty()) kept << line;
  return kept.join(u'\n');
}

// Shows the tool's boxes for a failed load of the settings of the database
// at `path`, with what was looked at or what SQLite said beneath the
// message. A failed save's SQLite error is kept instead (Failure()), for the
// one box the save shows.
class BoxSettingsReporter : public SettingsReporter {
 public:
  BoxSettingsReporter(QWidget* parent, const std::string& path, const std::string& how)
      : parent_(parent), path_(path), how_(how) {}
  void DatabaseMissing(std::string_view) override {
    ShowMessageBox(
        parent_,
        gravix::BoxRequest{
            QStringLiteral("Can't find the database file!"), QStringLiteral("Database Error"),
            BoxIcon::Exclamation, gravix::BoxButtons::Ok, gravix::BoxResult::Ok,
            DetailLines({QString::fromStdString(path_), QString::fromStdString(how_)})});
  }
  void DatabaseFailed(std::string_view operation, const gravix::SqliteError& e) override {
    if (operation == "SaveSrvConfigToDB") {
      // "SQLITE_ERROR[1]: " and SQLite's message read as one line.
      QString error = QString::fromUtf8(e.ErrorMessage());
      const QString own = SqliteOwnMessage(e);
      if (error.endsWith(QLatin1String(": ")) && !own.isEmpty()) {
        failure_ = DetailLines({error + own, QString::fromStdString(path_)});
      } else {
        failure_ = DetailLines({error, own, QString::fromStdString(path_)});
      }
      return;
    }
    ShowMessageBox(
        parent_,
        gravix::BoxRequest{QString::fromUtf8(e.ErrorMessage()), QStringLiteral("Database Error"),
                           BoxIcon::Exclamation, gravix::BoxButtons::Ok, gravix::BoxResult::Ok,
                           DetailLines({SqliteOwnMessage(e), QString::fromStdString(path_)})});
  }
  // What SQLite said when a save failed; empty when it did not fail there.
  const QString& Failure() const { return failure_; }

 private:
  QWidget* const parent_;
  const std::string path_;
  const std::string how_;
  QString failure_;
};

// Masks passwords with '*' whatever the style's own mask character is.
class AsteriskPasswordStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

}  // namespace

TNetServerConfigForm::TNetServerConfigForm(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::TNetServerConfigForm>()) {
  NetServerConfigForm = this;
  ui->setupUi(this);
  // The pages scroll over the window's own background, which paintEvent draws.
  ui->scrollArea->viewport()->setAutoFillBackground(false);
  ui->scrollAreaWidgetContents->setAutoFillBackground(false);
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  if (const QScreen* here = screen()) FitInto(here->availableGeometry());

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(20000);

  passwordValidator_ = new TLanTextValidator(gravix::kPasswordTypingLimit, ui->PWEdit1);
  auto* asterisk = new AsteriskPasswordStyle;
  asterisk->setParent(ui->PWEdit1);
  ui->PWEdit1->setStyle(asterisk);

  connect(ui->btnSave, &QPushButton::clicked, this, &TNetServerConfigForm::btnSaveClick);
  connect(ui->Button1, &QPushButton::clicked, this, &TNetServerConfigForm::Button1Click);
  connect(ui->ShowPPBox1, &QCheckBox::toggled, this, &TNetServerConfigForm::ShowPPBox1Click);
  connect(Timer1, &QTimer::timeout, this, &TNetServerConfigForm::Timer1Timer);
  connect(ui->PWEdit1, &QLineEdit::textChanged, this, &TNetServerConfigForm::PWEdit1Change);
  connect(ui->btnClose, &QPushButton::clicked, this, &TNetServerConfigForm::btnCloseClick);
  connect(ui->btnAbout, &QPushButton::clicked, this, &TNetServerConfigForm::btnAboutClick);
  connect(ui->btnHelp, &QPushButton::clicked, this, &TNetServerConfigForm::btnHelpClick);
  connect(ui->btnStartSingle, &QPushButton::clicked, this,
          &TNetServerConfigForm::btnStartSingleClick);
  connect(ui->btnStopSingle, &QPushButton::clicked, this,
          &TNetServerConfigForm::btnStopSingleClick);
  connect(ui->btnRefresh, &QPushButton::clicked, this, &TNetServerConfigForm::btnRefreshClick);
  connect(ui->btnVerify, &QPushButton::clicked, this, &TNetServerConfigForm::btnVerifyClick);
  connect(ui->btnPorts, &QPushButton::clicked, this, &TNetServerConfigForm::btnPortsClick);

  Settings = ServerSettings{};
  Construct();
}

TNetServerConfigForm::~TNetServerConfigForm() {
  if (NetServerConfigForm == this) NetServerConfigForm = nullptr;
}

void TNetServerConfigForm::Construct() {
  // Each field leaves the list once it shows its stored value; what is left
  // when a step fails is what a save would replace unseen.
  settingsNotShown_ = {QStringLiteral("the password"), QStringLiteral("the port"),
                       QStringLiteral("the debug flag")};
  try {
    NetConfigExceptionLog1.SetFileName(gravix::ToolLogFolder(gravix::ProgramFolder()) +
                                       gravix::kConfigExceptionLogName);
    NetConfigExceptionLog1.SetActive(true);

    SettingsLoadFailed = false;

    // The window menu belongs to the window manager here; "&About..." is
    // offered in the window's context menu instead (contextMenuEvent).

    const gravix::DatabaseLocation location = LocateDatabaseExplained(gravix::ProgramFolder());
    DatabasePath = location.path;
    databaseFoundHow_ = location.how;

    DefaultsUsed = false;
    BoxSettingsReporter reporter(this, DatabasePath, databaseFoundHow_);
    if (!LoadSrvConfigFromDB(DatabasePath, gravix::kSettingsTable, gravix::kSettingsKey, Settings,
                             DefaultsUsed, reporter)) {
      SettingsLoadFailed = true;
    }

    if (!DefaultsUsed) Settings.Password = gravix::DecryptServerPassword(Settings.Password);

    // A stored password longer than the typing limit is shown whole, so that
    // a save that leaves it alone keeps it.
    passwordValidator_->SetFieldText(gravix::FromLanText(Settings.Password));
    settingsNotShown_.removeFirst();
    ui->edtPort->setText(gravix::FromLanText(Settings.Port));
    settingsNotShown_.removeFirst();
    ui->DebugBox1->setChecked(Settings.DebugFlag == "1");
    settingsNotShown_.removeFirst();

    ui->ServerName->setText(Info1.ComputerName());

    IPWatch1.ForceCheck();
    ui->IP->setText(IPWatch1.LocalIP());
    ui->Status->setText(IPWatch1.IsOnline() ? QStringLiteral("online") : QStringLiteral("offline"));
  } catch (...) {
    ShowMessageBox(this, QStringLiteral("Error during startup..."), QStringLiteral("Error"),
                   BoxIcon::None);
  }
}

void TNetServerConfigForm::Terminate() {
  terminateRequested_ = true;
  gravix::TerminateApplication();
}

void TNetServerConfigForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window restored from the task bar is shown spontaneously; only the
  // application's own showing runs the checks.
  if (!event->spontaneous()) FormShow();
}

void TNetServerConfigForm::FormShow() {
  try {
    if (SettingsLoadFailed) {
      Terminate();
      return;
    }

    const std::string labProgram = gravix::LabApplicationPath(DatabasePath);
    if (!std::filesystem::exists(labProgram)) {
      const std::string folder = std::filesystem::path(labProgram).parent_path().string();
      ShowMessageBox(
          this,
          gravix::BoxRequest{
              QStringLiteral("Can't find Quenda Lab Professional file!"), QStringLiteral("Error"),
              BoxIcon::Exclamation, gravix::BoxButtons::Ok, gravix::BoxResult::Ok,
              QStringLiteral("%1 is not in the folder %2")
                  .arg(QLatin1String(gravix::kLabProgramName),
                       QString::fromStdString(folder.empty() ? std::string(".") : folder))});
      Terminate();
      return;
    }

    btnRefreshClick();
    ui->PageControl1->setCurrentWidget(ui->TabGeneral);

    VerInfo1.SetFileName(labProgram);
    if (gravix::IsRejectedLabVersion(VerInfo1.FileVersion())) {
      ShowMessageBox(
          this,
          QStringLiteral("Please install Quenda Lab Professional 1.0 Service Pack 2 or higher!"),
          QStringLiteral("Alert"), BoxIcon::Exclamation);
      Terminate();
    }
  } catch (...) {
    ShowMessageBox(this, QStringLiteral("Error during loading operation!"), QStringLiteral("Error"),
                   BoxIcon::Exclamation);
    Terminate();
  }
}

bool TNetServerConfigForm::ConfirmReplacingUnreadSettings() {
  QString fields = settingsNotShown_.join(QStringLiteral(", "));
  if (settingsNotShown_.size() > 1) {
    const qsizetype lastComma = fields.lastIndexOf(QStringLiteral(", "));
    fields.replace(lastComma, 2, QStringLiteral(" and "));
  }
  const QString text = QStringLiteral(
      "The stored settings could not all be read when the tool started. Replace the stored "
      "settings with the values shown?");
  const QString detail =
      QStringLiteral(
          "Not shown as stored: %1. The fields show defaults or nothing there; saving stores "
          "them as shown. No keeps the stored settings as they are.")
          .arg(fields);
  return ShowMessageBox(
             this, gravix::BoxRequest{text, QStringLiteral("Alert"), BoxIcon::Exclamation,
                                      gravix::BoxButtons::YesNo, gravix::BoxResult::No, detail}) ==
         gravix::BoxResult::Yes;
}

void TNetServerConfigForm::btnSaveClick() {
  // A save after a construction that ended early would overwrite settings the
  // fields never showed (a lab's port, a password) with defaults.
  if (!settingsNotShown_.isEmpty() && !ConfirmReplacingUnreadSettings()) return;

  Settings.Port = gravix::ToLanText(ui->edtPort->text());
  Settings.Password = gravix::EncryptServerPassword(gravix::ToLanText(ui->PWEdit1->text()));
  Settings.DebugFlag = std::string(ui->DebugBox1->isChecked() ? "1" : "0");

  BoxSettingsReporter reporter(this, DatabasePath, databaseFoundHow_);
  if (SaveSrvConfigToDB(DatabasePath, gravix::kSettingsTable, gravix::kSettingsKey, Settings,
                        reporter)) {
    // The stored settings are now the ones on screen.
    settingsNotShown_.clear();
    ShowMessageBox(
        this,
        QStringLiteral(
            "You need to restart the Network Server for the new settings to take effect!"),
        QStringLiteral("Information"), BoxIcon::Information);
  } else {
    ShowMessageBox(
        this, gravix::BoxRequest{QStringLiteral("Error during database operation!"),
                                 QStringLiteral("Error"), BoxIcon::Stop, gravix::BoxButtons::Ok,
                                 gravix::BoxResult::Ok, reporter.Failure()});
  }
}

void TNetServerConfigForm::FitInto(const QRect& area) {
  const QSize designed = ui->scrollAreaWidgetContents->minimumSize();
  // Once the window is shown its frame is known; before, allow for a title
  // bar and thin borders.
  QMargins frame(8, 40, 8, 8);
  if (const QWindow* window = windowHandle(); window != nullptr && window->isVisible())
    frame = window->frameMargins();
  const QSize fitted = gravix::FittedWindowSize(designed, area.size(), frame);
  if (fitted == designed) {
    setFixedSize(designed);
  } else {
    setMinimumSize(fitted.boundedTo(QSize(160, 120)));
    setMaximumSize(designed);
    resize(fitted);
  }
  // A window that fits is centred on the area; one that does not is kept
  // inside it, frame included (a window's position is its frame's).
  const QSize placed = fitted == designed ? size() : size().grownBy(frame);
  move(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, placed, area).topLeft());
}

void TNetServerConfigForm::Button1Click() {
  ui->edtPort->setText(QString::fromLatin1(gravix::kDefaultPort));
}

void TNetServerConfigForm::ShowPPBox1Click() {
  if (ui->ShowPPBox1->isChecked()) {
    Timer1->start();
    ui->PWEdit1->setEchoMode(QLineEdit::Normal);
  } else {
    Timer1->stop();
    ui->PWEdit1->setEchoMode(QLineEdit::Password);
  }
}

void TNetServerConfigForm::Timer1Timer() {
  if (ui->ShowPPBox1->isChecked()) ui->ShowPPBox1->setChecked(false);
  ui->PWEdit1->setEchoMode(QLineEdit::Password);
  Timer1->stop();
}

void TNetServerConfigForm::PWEdit1Change() {
  // The bytes the password is stored as: one per character the field takes.
  const QString text = ui->PWEdit1->text();
  const qsizetype bytes = gravix::IsLanText(text)
                              ? static_cast<qsizetype>(gravix::ToLanText(text).size())
                              : static_cast<qsizetype>(text.toStdU32String().size());
  ui->CountLabel1->setText(QString::number(bytes));
}

void TNetServerConfigForm::btnCloseClick() {
  Terminate();
  close();
}

void TNetServerConfigForm::btnAboutClick() {
  TAboutForm about(this);
  about.exec();
}

void TNetServerConfigForm::btnHelpClick() {
  const QString file = QString::fromStdString(gravix::HelpFilePath());
  const std::pair<QWidget*, int> pages[] = {
      {ui->TabGeneral, gravix::kHelpContextPort},
      {ui->TabSecurity, gravix::kHelpContextSecurity},
      {ui->TabControl, gravix::kHelpContextServer},
      {ui->TabDev, gravix::kHelpContextDevelopment},
  };
  for (const auto& [page, context] : pages) {
    if (ui->PageControl1->currentWidget() == page)
      RunHelpCommand(this, file, HH_HELP_CONTEXT, context);
  }
}

bool TNetServerConfigForm::SystemCommand(int command) {
  if (command != gravix::kAboutCommand) return false;
  btnAboutClick();
  return true;
}

void TNetServerConfigForm::closeEvent(QCloseEvent* event) {
  RunHelpCommand(nullptr, QString(), HH_CLOSE_ALL, 0);
  QWidget::closeEvent(event);
}

void TNetServerConfigForm::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(QStringLiteral("&About..."));
  about->setData(gravix::kAboutCommand);
  if (QAction* chosen = menu.exec(event->globalPos()); chosen == about)
    SystemCommand(about->data().toInt());
}

void TNetServerConfigForm::paintEvent(QPaintEvent*) {
  // The background below the header: a soft wash from white to pale blue.
  QPainter painter(this);
  QLinearGradient wash(0, 60, 0, height());
  wash.setColorAt(0, QColor(0xF4, 0xF8, 0xFE));
  wash.setColorAt(1, QColor(0xDC, 0xE8, 0xF6));
  painter.fillRect(QRect(0, 60, width(), height() - 60), wash);
}
