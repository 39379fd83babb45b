// The setup extension's process: shows its view until it is closed. The view controller's two answers stay
// unwired, since nothing in the system asks for them.
#include <QGuiApplication>

#include "extensions/setup/broadcast_view_controller.h"
#include "extensions/setup/setup_view.h"

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  tarvex::extensions::BroadcastViewController controller(nullptr);
  tarvex::extensions::SetupView view;
  view.setTitle(tarvex::extensions::SetupView::kTitle);
  view.resize(390, 844);
  view.show();
  return QGuiApplication::exec();
}
