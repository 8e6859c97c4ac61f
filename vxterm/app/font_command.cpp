// The Font command of the main window: the terminal font for every port window.
#include <QFontDialog>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "main_frame.h"
#include "vxterm_app.h"
#include "vxterm_doc.h"
#include "vxterm_view.h"

namespace {

double ScreenDpi() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->logicalDotsPerInchY() : 96.0;
}

}  // namespace

LogFont LogFontOf(const QFont& font, double dpi) {
  LogFont lf;
  double points = font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize() * 72.0 / dpi;
  // The dialog offers 8 to 14 points only.
  points = std::clamp(points, 8.0, 14.0);
  lf.lfHeight = -static_cast<int>(std::lround(points * dpi / 72.0));
  lf.lfWeight = font.weight() >= QFont::Bold ? 700 : 400;
  lf.lfItalic = font.italic() ? 1 : 0;
  lf.lfFaceName = font.family();
  return lf;
}

void CMainFrame::OnFont() {
  QFont current = FontOf(font_);
  current.setPointSizeF(std::abs(font_.lfHeight) * 72.0 / ScreenDpi());
  QFontDialog dialog(current, this);
  dialog.setOptions(QFontDialog::MonospacedFonts | QFontDialog::DontUseNativeDialog);
  dialog.setWindowTitle("Font");
  if (dialog.exec() != QDialog::Accepted) return;
  ApplyFont(LogFontOf(dialog.selectedFont(), ScreenDpi()));
}

// The registry is written when the program closes (SaveFontSettings).
void CMainFrame::ApplyFont(const LogFont& font) {
  font_ = font;
  for (CVxTermDoc* doc : CVxTermApp::Instance()->Documents())
    if (CVxTermView* view = doc->View()) view->SetViewFont(FontOf(font_));
}
