#pragma once

#include <QPalette>
#include <QRasterWindow>
#include <QRect>

class QPainter;

namespace tarvex::extensions {

// The setup extension's window. It has no controls (nothing asks for the setup's answers), but it is drawn:
// the system palette's window colour, light or dark, with the extension's name in the palette's text colour.
class SetupView final : public QRasterWindow {
 public:
  static constexpr const char* kTitle = "Tarvex";

  // Draws the view into an area of any paint device.
  static void Draw(QPainter& painter, const QRect& area, const QPalette& palette);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarvex::extensions
