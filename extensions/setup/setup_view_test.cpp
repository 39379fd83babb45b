#include "extensions/setup/setup_view.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

// fontconfig keeps its caches until the process ends; the application object is never destroyed here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace tarvex::extensions {
namespace {

QGuiApplication& Application() {
  static int argc = 1;
  static char name[] = "extensions_setup_test";
  static char* argv[] = {name, nullptr};
  static auto* app = new QGuiApplication(argc, argv);  // never destroyed: Qt's exit routines outlive statics
  return *app;
}

// The view is drawn in the palette's window colour, light and dark, never left black.
TEST(SetupViewTest, TheViewIsDrawnInThePalettesWindowColour) {
  Application();
  for (const auto& [window, text] : {std::pair{QColor("#F0F0F0"), QColor("#101010")},
                                     std::pair{QColor("#1F1F1F"), QColor("#F0F0F0")}}) {
    SCOPED_TRACE(window.name().toStdString());
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    QImage image(390, 844, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
      QPainter painter(&image);
      SetupView::Draw(painter, image.rect(), palette);
    }
    EXPECT_EQ(image.pixelColor(0, 0), window);
    EXPECT_EQ(image.pixelColor(389, 843), window);
    EXPECT_EQ(image.pixelColor(195, 100), window);
  }
}

}  // namespace
}  // namespace tarvex::extensions
