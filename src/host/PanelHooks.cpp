/*
 * Keeps the installed factory and the one controller in two file-level variables. A pointer from
 * panelController must not be kept across createPanelController or releasePanelController, since
 * both destroy the object behind it.
 */
#include "host/PanelHooks.h"

namespace {

// The controller of a host process without a palette: never visible.
class IdlePanelController : public PanelController {
 public:
  bool visible() const override { return false; }
  void timerProc() override {}
  void shutDown() override {}
};

PanelControllerFactory sFactory;
std::unique_ptr<PanelController> sPanelController;

}  // namespace

PanelControllerFactory setPanelControllerFactory(PanelControllerFactory factory) {
  PanelControllerFactory previous = std::move(sFactory);
  sFactory = std::move(factory);
  return previous;
}

PanelController* panelController() { return sPanelController.get(); }

void createPanelController() {
  // The old controller is destroyed before the factory runs; until the new one is stored,
  // panelController answers null.
  sPanelController.reset();
  std::unique_ptr<PanelController> made;
  if (sFactory) made = sFactory();
  if (!made) made = std::make_unique<IdlePanelController>();
  sPanelController = std::move(made);
}

void releasePanelController() { sPanelController.reset(); }
