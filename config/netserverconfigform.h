// The configuration tool's main window: it loads the service's settings from
// the experiment database when it is built, checks the laboratory
// application when first shown, and saves the settings on request (the
// rules and the cipher are admin/'s, shared with gravixctl). It owns
// the tool's shared components (version information, exception log,
// computer information, IP watch), which the dialogs reach through
// NetServerConfigForm. User-interface thread only.
#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>
#include <string_view>

#include "admin/labprogram.h"
#include "admin/labsettings.h"
#include "common/serversettings.h"
#include "config/computerinfo.h"
#include "platform/host/exceptionlog.h"
#include "platform/host/versioninfo.h"

class QScreen;
class QTimer;
class TLanTextValidator;
namespace Ui {
class TNetServerConfigForm;
}
class TNetServerConfigForm;

// The one main window; set at the start of its construction, cleared when it
// is destroyed.
extern TNetServerConfigForm* NetServerConfigForm;

// Full path of the experiment database, set by the main window's
// construction from LocateDatabase.
extern std::string DatabasePath;

namespace gravix {

inline constexpr char kApplicationTitle[] = "Quenda Lab Network Config";
inline constexpr char kWindowClassName[] = "QuendaLabNetSrvCfg";
inline constexpr char kConfigExceptionLogName[] = "NetConfigException.txt";
// System command of the "&About..." item.
inline constexpr int kAboutCommand = 4096;

// Help contexts of the main window's pages, in page order, and of the
// dialogs with a Help button.
inline constexpr int kHelpContextPort = 5;
inline constexpr int kHelpContextPortScan = 6;
inline constexpr int kHelpContextSecurity = 7;
inline constexpr int kHelpContextServer = 8;
inline constexpr int kHelpContextDevelopment = 9;
inline constexpr int kHelpContextVersions = 11;

// Where a window of `size` stands centred on `screen`'s free area.
QPoint CentredOnScreen(QSize size, const QScreen* screen);

// Pure: the size of a window designed at `designed` on a screen whose free
// area is `available`, when the window manager's frame takes `frame` around
// it: the designed size where it fits, else as much of it as fits.
QSize FittedWindowSize(QSize designed, QSize available, QMargins frame);

// Ends the application: closes every window and leaves the event loop once it
// runs (a request made before the loop starts is kept until then).
void TerminateApplication();

}  // namespace gravix

class TNetServerConfigForm : public QWidget {
  Q_OBJECT

 public:
  // Builds the window and loads the settings; failures are shown in boxes
  // and never escape.
  explicit TNetServerConfigForm(QWidget* parent = nullptr);
  ~TNetServerConfigForm() override;

  TNetServerConfigForm(const TNetServerConfigForm&) = delete;
  TNetServerConfigForm& operator=(const TNetServerConfigForm&) = delete;

  // The shared components.
  gravix::VersionInfo VerInfo1;
  gravix::ExceptionLog NetConfigExceptionLog1;
  gravix::ComputerInfo Info1;
  gravix::IPWatch IPWatch1;
  QTimer* Timer1 = nullptr;

  // State for callers that look but do not touch.
  const ServerSettings& CurrentSettings() const { return Settings; }
  bool AreDefaultsUsed() const { return DefaultsUsed; }
  bool HasSettingsLoadFailed() const { return SettingsLoadFailed; }
  // Whether a handler has asked to end the application.
  bool TerminateRequested() const { return terminateRequested_; }
  // What of the stored settings the fields do not show because building the
  // window ended early ("the password", ...); empty when they show it all.
  const QStringList& SettingsNotShown() const { return settingsNotShown_; }

  // Sizes and places the window for a screen whose free area is `area`:
  // fixed at its designed size, centred, where that fits; otherwise as large
  // as fits, with the pages scrolling, and resizable up to the designed size.
  void FitInto(const QRect& area);

 public slots:
  void FormShow();
  void btnSaveClick();
  void Button1Click();
  void ShowPPBox1Click();
  void Timer1Timer();
  void PWEdit1Change();
  void btnCloseClick();
  void btnAboutClick();
  void btnHelpClick();
  // Server page (config/serverpage.cpp).
  void btnStartSingleClick();
  void btnStopSingleClick();
  void btnRefreshClick();
  // Port checks of the Port page; a socket error that gives no verdict
  // leaves btnVerifyClick as gravix::PortCheckError.
  void btnVerifyClick();
  void btnPortsClick();
  // Runs a window-menu command: kAboutCommand shows the About dialog;
  // returns whether the command was handled.
  bool SystemCommand(int command);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Construct();
  void Terminate();
  // After a construction that ended early, asks whether the values on screen
  // may replace the stored settings; true when they may.
  bool ConfirmReplacingUnreadSettings();

  std::unique_ptr<Ui::TNetServerConfigForm> ui;
  TLanTextValidator* passwordValidator_ = nullptr;
  ServerSettings Settings;
  bool DefaultsUsed = false;
  bool SettingsLoadFailed = false;
  bool terminateRequested_ = false;
  QStringList settingsNotShown_;
  // How LocateDatabase found the database path, for the boxes that name it.
  std::string databaseFoundHow_;
};
