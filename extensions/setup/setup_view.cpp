/*
 * Paints the setup window by handing its size and the application's current palette to a static
 * drawing routine that needs no window.
 */
#include "extensions/setup/setup_view.h"

#include <QGuiApplication>
#include <QPainter>

namespace tarvex::extensions {

void SetupView::Draw(QPainter& painter, const QRect& area, const QPalette& palette) {
  painter.fillRect(area, palette.color(QPalette::Window));
  painter.setPen(palette.color(QPalette::WindowText));
  QFont font = painter.font();
  font.setPixelSize(24);
  painter.setFont(font);
  painter.drawText(area, Qt::AlignCenter, kTitle);
}

void SetupView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Painter coordinates start at the window's own corner, hence 0,0 and not its screen position.
  Draw(painter, QRect(QPoint(0, 0), size()), QGuiApplication::palette());
}

}  // namespace tarvex::extensions
