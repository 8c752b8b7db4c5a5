#include "platform/cwinapp.h"

#include <QApplication>
#include <QGridLayout>
#include <QImage>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "bytes/cp932.h"
#include "platform/display.h"
#include "platform/icon.h"
#include "platform/qt_text.h"
#include "platform/win32_api.h"

namespace {

CWinApp* g_app = nullptr;
int g_argc = 0;
char** g_argv = nullptr;
std::unique_ptr<QApplication> g_qtApp;

std::string BaseName(const char* path) {
  std::string name = path ? path : "";
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

namespace platform {

void EnsureWindowSystem() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char fallbackName[] = "QuorvelTest";
  static char* fallbackArgv[] = {fallbackName, nullptr};
  const std::string missing = platform::MissingDisplay(g_argv ? g_argc : argc, g_argv ? g_argv : fallbackArgv);
  if (!missing.empty()) {
    // Qt would abort here with a page of advice; the console has nothing to
    // show without a screen, so say so in one line and end as a failure.
    const std::string name = g_app && !g_app->m_appName.empty() ? g_app->m_appName : "QuorvelTest";
    std::fprintf(stderr,
                 "%s: %s; start it in a desktop session, or set QT_QPA_PLATFORM=offscreen to run it without a "
                 "screen\n",
                 name.c_str(), missing.c_str());
    std::exit(1);
  }
  g_qtApp = std::make_unique<QApplication>(g_argv ? g_argc : argc, g_argv ? g_argv : fallbackArgv);
  if (g_app && !g_app->m_appName.empty()) QCoreApplication::setApplicationName(QString::fromStdString(g_app->m_appName));
  if (g_app && !g_app->m_registryKey.empty()) {
    QCoreApplication::setOrganizationName(QString::fromStdString(g_app->m_registryKey));
  }
}

}  // namespace platform

CWinApp::CWinApp(const char* appName) {
  g_app = this;
  if (appName) m_appName = appName;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

const AFX_MSGMAP* CWinApp::GetThisMessageMap() {
  static const AFX_MSGMAP map{CCmdTarget::GetThisMessageMap(), {}};
  return &map;
}

const AFX_MSGMAP* CWinApp::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CWinApp::InitInstance() { return TRUE; }

void CWinApp::SetRegistryKey(const char* key) {
  // The settings key names the organisation; nothing is ever stored under it.
  m_registryKey = key ? key : "";
  if (QCoreApplication::instance()) QCoreApplication::setOrganizationName(QString::fromStdString(m_registryKey));
}

HICON CWinApp::LoadIcon(UINT id) const {
  static std::map<UINT, std::unique_ptr<IconData>> cache;
  if (auto it = cache.find(id); it != cache.end()) return it->second.get();
  const platform::ResourceModule* module = platform::GetResourceModule();
  if (!module) return nullptr;
  for (const auto& resource : module->icons) {
    if (resource.id != id) continue;
    platform::EnsureWindowSystem();
    auto data = std::make_unique<IconData>();
    for (const auto& image : resource.images) {
      const QImage pixels(reinterpret_cast<const uchar*>(image.argb), image.size, image.size,
                          QImage::Format_ARGB32_Premultiplied);
      data->icon.addPixmap(QPixmap::fromImage(pixels));
    }
    HICON handle = data.get();
    cache.emplace(id, std::move(data));
    return handle;
  }
  return nullptr;
}

void CWinApp::OnHelp() {
  // The console has no help file; the command is accepted and does nothing.
}

CWinApp* AfxGetApp() { return g_app; }

const char* AfxGetAppName() { return g_app ? g_app->m_appName.c_str() : ""; }

int AfxMessageBox(const CString& text, UINT type) {
  platform::EnsureWindowSystem();
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
      icon = QMessageBox::Critical;
      break;
    case MB_ICONEXCLAMATION:
      icon = QMessageBox::Warning;
      break;
    case MB_ICONINFORMATION:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  QWidget* parent = QApplication::activeModalWidget();
  QMessageBox box(icon, QString::fromStdString(AfxGetAppName()), platform::ToDisplay(text), QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("messageBox"));
  box.setTextFormat(Qt::PlainText);
  // A short text makes a narrow box, and window managers then cut its
  // caption. Leave room for the caption in a title font (bold, larger) and
  // the frame's buttons, as the Windows framework's boxes do.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const int width = platform::CaptionRoomWidth(box.windowTitle(), box.font());
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
  }
  box.exec();
  return IDOK;
}

CString LoadStringA(UINT id) {
  const platform::ResourceModule* module = platform::GetResourceModule();
  if (!module) return {};
  for (const auto& s : module->strings) {
    if (s.id == id) return bytes::Cp932FromUtf8(s.text ? s.text : "");
  }
  return {};
}

int AfxWinMain(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  CWinApp* app = AfxGetApp();
  if (!app) return 1;
  // The application takes its name from the executable's own file, as the
  // Windows framework does: neither argv[0] nor a link to it changes it.
  if (app->m_appName.empty()) app->m_appName = platform::ExecutableName();
  if (app->m_appName.empty()) app->m_appName = BaseName(argc > 0 ? argv[0] : "QuorvelTest");
  int status = 0;
  if (app->InitInstance()) {
    platform::EnsureWindowSystem();
    status = QApplication::exec();
  }
  // The window system goes before the program's global objects are destroyed.
  g_qtApp.reset();
  return status;
}
