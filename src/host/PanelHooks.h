#pragma once
// What the host callbacks need of the palette controller, and the one
// controller of the host process (sPanelController). Activation creates the
// controller through the installed factory and the shutdown callback
// releases it; the idle callback asks it whether it is visible and sends it
// timerProc. The palette implements PanelController and installs its
// factory before activation; without a factory activation creates a
// controller that is never visible and does nothing, so the callbacks that
// require a controller still work.
//
// May call: nothing. Main thread only.

#include <functional>
#include <memory>

class PanelController {
 public:
  virtual ~PanelController() = default;
  // True between the palette opening and closing.
  virtual bool visible() const = 0;
  // The periodic work of a visible palette (document-state check, reload).
  virtual void timerProc() = 0;
  // Removes the palette and its menu callbacks from the host. The caller
  // releases the controller afterwards (releasePanelController).
  virtual void shutDown() = 0;
};

// Makes the controller activation installs; an empty function stands for the
// idle controller described above.
using PanelControllerFactory = std::function<std::unique_ptr<PanelController>()>;
// Installs the factory and answers the one it replaces.
PanelControllerFactory setPanelControllerFactory(PanelControllerFactory factory);

// The controller, or null before activation and after shutdown. Not owned.
PanelController* panelController();
// Replaces the controller (releasing a previous one) with a new one from
// the factory.
void createPanelController();
// Releases the controller.
void releasePanelController();
