// The setup extension's process: shows the empty view until it is closed. The view controller's two answers
// stay unwired, since nothing in the system asks for them.
#include <QGuiApplication>
#include <QRasterWindow>

#include "extensions/setup/broadcast_view_controller.h"

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  tarvex::extensions::BroadcastViewController controller(nullptr);
  QRasterWindow view;
  view.setTitle("Tarvex");
  view.resize(390, 844);
  view.show();
  return QGuiApplication::exec();
}
