/*
 * Turns the window on the main thread into JSON text, and turns what other threads post into
 * events and alert answers the main thread can take. One mutex guards the state both sides share,
 * and a single condition variable wakes the main thread, whether it waits in peekEvent() for an
 * event or in showAlert() for an answer. An action runs between begin() and end(), and
 * statusJson() can be called at any moment, as it copies strings built beforehand and touches no
 * view. Published parts are kept as finished JSON, with the text "null" doubling as the mark for
 * "nothing there".
 */
#include "WebPerson.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Json.h"
#include "appkit/Application.h"
#include "appkit/View.h"
#include "appkit/Window.h"

namespace app {

namespace {

constexpr int kProgressCancelTag = 2;
// The rows of a table a page is sent (a data table's placeholders are few;
// a table of thousands would be of no use on the page either).
constexpr long kMaxTableRows = 1000;

// Seconds on a clock that never steps back, so a change of the system time can't distort an
// elapsed time. The value has no meaning by itself; only differences count.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Four significant digits, not four decimals: 0.33333 gives 0.3333, and 12346 gives 1.235e+04,
// which is still a valid JSON number.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.4g", v);
  return buf;
}

}  // namespace

// One control of a dialog as JSON, its frame in window coordinates (origin
// at the bottom left, as the layouts give them); then its subviews.
void describeView(appkit::View& view, double originX, double originY, std::string& out) {
  // A hidden view takes its whole subtree with it.
  if (view.isHidden()) return;
  const appkit::Rect& f = view.frame();
  // Frames are relative to the parent, so origins add up on the way down: a control at x 10 in a
  // box at x 20 is reported at x 30.
  const double x = originX + f.x, y = originY + f.y;
  std::string kind, extra;
  // The first matching cast wins, so a popup that is also a Button is still reported as a popup.
  if (auto* p = dynamic_cast<appkit::PopUpButton*>(&view)) {
    kind = "popup";
    extra = ",\"selected\":" + std::to_string(p->indexOfSelectedItem()) + ",\"items\":[";
    const auto titles = p->itemTitles();
    for (std::size_t i = 0; i < titles.size(); ++i) extra += (i ? "," : "") + jsonString(titles[i]);
    extra += "]";
  } else if (auto* b = dynamic_cast<appkit::Button*>(&view)) {
    kind = b->buttonType() == appkit::ButtonType::Checkbox ? "checkbox"
           : b->buttonType() == appkit::ButtonType::Radio  ? "radio"
                                                           : "button";
    extra = ",\"title\":" + jsonString(b->title()) + ",\"state\":" + std::to_string(b->state()) +
            ",\"key\":" + jsonString(b->keyEquivalent());
  } else if (auto* t = dynamic_cast<appkit::TextField*>(&view)) {
    kind = t->isEditable() ? "field" : "label";
    extra = ",\"text\":" + jsonString(t->text());
  } else if (auto* pi = dynamic_cast<appkit::ProgressIndicator*>(&view)) {
    const double span = pi->maxValue() - pi->minValue();
    kind = "progress";
    // An empty range gives 0 instead of a division by zero; 50 in a range from 0 to 200 gives
    // 0.25.
    extra = ",\"fraction\":" + number(span > 0 ? (pi->doubleValue() - pi->minValue()) / span : 0);
  } else if (auto* bx = dynamic_cast<appkit::Box*>(&view)) {
    kind = "box";
    extra = ",\"title\":" + jsonString(bx->title());
  } else if (auto* table = dynamic_cast<appkit::TableView*>(&view)) {
    kind = "table";
    extra = ",\"selectedRow\":" + std::to_string(table->selectedRow()) + ",\"rows\":[";
    const long rows = std::min(table->numberOfRows(), kMaxTableRows);
    for (long r = 0; r < rows; ++r) {
      extra += r ? ",[" : "[";
      for (std::size_t c = 0; c < table->tableColumns().size(); ++c)
        extra += (c ? "," : "") + jsonString(table->stringValue(long(c), r));
      extra += "]";
    }
    extra += "]";
  } else if (auto* tv = dynamic_cast<appkit::TabView*>(&view)) {
    kind = "tabs";
    extra = ",\"selected\":" + std::to_string(tv->indexOfSelectedTabViewItem()) + ",\"tabs\":[";
    auto& items = tv->tabViewItems();
    for (std::size_t i = 0; i < items.size(); ++i)
      extra += (i ? "," : "") + jsonString(items[i].label);
    extra += "]";
  }
  // A plain container has no kind and writes nothing itself, but its subviews are still visited
  // below.
  if (!kind.empty()) {
    bool enabled = true;
    if (auto* c = dynamic_cast<appkit::Control*>(&view)) enabled = c->isEnabled();
    // The separator depends on what is already in `out`, which is shared by the whole recursion,
    // so the caller has to pass it empty for a clean list.
    if (!out.empty()) out += ",";
    out += "{\"tag\":" + std::to_string(view.tag()) + ",\"kind\":\"" + kind +
           "\",\"x\":" + number(x) + ",\"y\":" + number(y) + ",\"width\":" + number(f.width) +
           ",\"height\":" + number(f.height) + ",\"enabled\":" + (enabled ? "true" : "false") +
           extra + "}";
  }
  // Only the selected tab's view is described, placed from the tab view's own corner; going
  // through the subviews as well could list controls twice.
  if (auto* tv = dynamic_cast<appkit::TabView*>(&view)) {
    const long i = tv->indexOfSelectedTabViewItem();
    auto& items = tv->tabViewItems();
    if (i >= 0 && i < long(items.size()) && items[std::size_t(i)].view)
      describeView(*items[std::size_t(i)].view, x, y, out);
    return;
  }
  for (const auto& sub : view.subviews()) describeView(*sub, x, y, out);
}

bool WebPerson::post(appkit::Event event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Refusing here keeps an event meant for a closed dialog from reaching the next one.
  if (!dialogOpen_ || shutdown_) return false;
  incoming_.push_back(std::move(event));
  changed_.notify_all();
  return true;
}

bool WebPerson::answer(int button) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The first answer wins: a second click that arrives before the main thread wakes is turned
  // down.
  if (question_ == "null" || answer_) return false;
  answer_ = button;
  changed_.notify_all();
  return true;
}

// No notification is needed, since no wait looks at this flag; peekSessionEvent() polls it at each
// pass.
void WebPerson::requestCancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  cancel_ = true;
}

bool WebPerson::busy() {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_.has_value();
}

void WebPerson::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_ = true;
  // A running progress session doesn't wait on the condition variable, so it is ended through the
  // cancel flag instead.
  cancel_ = true;
  changed_.notify_all();
}

std::string WebPerson::statusJson() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = "{\"busy\":" + (busy_ ? jsonString(*busy_) : "null");
  // These members are inserted unquoted, so each must hold complete JSON, including the result
  // handed to end().
  out += ",\"dialog\":" + dialog_ + ",\"question\":" + question_ + ",\"progress\":" + progress_;
  out += ",\"messages\":[" + messages_ + "],\"result\":" + result_ +
         ",\"finished\":" + std::to_string(finished_) + "}";
  // Cleared under the same lock that copied them, so a message queued by the main thread meanwhile
  // is neither lost nor sent twice.
  messages_.clear();
  return out;
}

void WebPerson::begin(const std::string& what) {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_ = what;
  result_ = "null";
  // Besides clearing the display, "null" makes the next sessionPassed() restart the elapsed time.
  progress_ = "null";
  // Drops a cancel request left from an earlier action, which would otherwise stop this one at its
  // first pass.
  cancel_ = false;
}

void WebPerson::end(const std::string& resultJson) {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_.reset();
  result_ = resultJson;
  ++finished_;
  dialog_ = "null";
  dialogOpen_ = false;
}

int WebPerson::showAlert(const Alert& alert) {
  // An alert with no alternate button leaves nothing to choose, so it is queued and the caller
  // goes on at once.
  const bool question = !alert.alternateButton.empty();
  std::string text = "{\"title\":" + jsonString(alert.title) +
                     ",\"message\":" + jsonString(alert.message) +
                     ",\"informative\":" + jsonString(alert.informative);
  if (!question) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!messages_.empty()) messages_ += ",";
    messages_ += text + "}";
    return kAlertDefault;
  }
  text += ",\"buttons\":[" + jsonString(alert.defaultButton) + "," +
          jsonString(alert.alternateButton) +
          (alert.otherButton.empty() ? "" : "," + jsonString(alert.otherButton)) + "]}";
  std::unique_lock<std::mutex> lock(mutex_);
  question_ = text;
  // Must be empty before the wait, or an old answer would settle this question immediately.
  answer_.reset();
  // The wait releases the mutex, which lets other threads read the question and call answer().
  changed_.wait(lock, [this] { return answer_.has_value() || shutdown_; });
  const int button = answer_.value_or(kAlertAlternate);
  question_ = "null";
  answer_.reset();
  // The page's 1 and 0 map to default and alternate; any other number counts as the third button.
  return button == 1 ? kAlertDefault : button == 0 ? kAlertAlternate : kAlertOther;
}

void WebPerson::publishDialog(appkit::Window* window) {
  std::string controls;
  // The view tree is walked before the lock is taken, so readers are held up only for the swap of
  // the finished text.
  if (window && window->contentView()) describeView(*window->contentView(), 0, 0, controls);
  std::string json = "null";
  if (window) {
    json = "{\"title\":" + jsonString(window->title()) +
           ",\"width\":" + number(window->frame().width) +
           ",\"height\":" + number(window->frame().height) + ",\"controls\":[" + controls + "]}";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  dialog_ = json;
  // Changes together with the text, so post() accepts events exactly while a dialog is published.
  dialogOpen_ = window != nullptr;
}

const appkit::Event* WebPerson::peekEvent() {
  // Events already queued in the base class go first; the dialog is published again only once they
  // are used up, and so shows their effect.
  if (const appkit::Event* e = ScriptedEventSource::peekEvent()) return e;
  appkit::Window* window = appkit::Application::shared().modalWindow();
  publishDialog(window);
  std::unique_lock<std::mutex> lock(mutex_);
  // Without a dialog nobody is asked: the taker ends as a person who does
  // nothing would end it.
  if (window) changed_.wait(lock, [this] { return !incoming_.empty() || shutdown_; });
  // Still empty after the wait means shutdown, or that there was no window to wait for. Events
  // posted before a shutdown are still delivered.
  if (incoming_.empty()) return nullptr;
  appkit::Event e = std::move(incoming_.front());
  incoming_.pop_front();
  lock.unlock();
  // The event is handed to the base class, which then owns what the returned pointer refers to.
  add(std::move(e));
  return ScriptedEventSource::peekEvent();
}

const appkit::Event* WebPerson::peekSessionEvent(int pass) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!cancel_) return ScriptedEventSource::peekSessionEvent(pass);
    // One request makes one click.
    cancel_ = false;
  }
  // Cancel: the progress window's Cancel button (tag 2 of its layout).
  cancelClick_ = appkit::Event{};
  cancelClick_.type = appkit::EventType::Click;
  cancelClick_.tag = kProgressCancelTag;
  // Stamped with the current pass, so the base class can match it in the call below.
  cancelClick_.sessionPass = pass;
  add(cancelClick_);
  return ScriptedEventSource::peekSessionEvent(pass);
}

void WebPerson::sessionPassed(appkit::Window& window) {
  const appkit::View* root = window.contentView();
  std::string label = window.title();
  double fraction = 0;
  // Later views overwrite earlier ones: the last label in tree order is shown, and the window
  // title only when there is none.
  std::function<void(const appkit::View&)> walk = [&](const appkit::View& v) {
    if (auto* t = dynamic_cast<const appkit::TextField*>(&v); t && !t->isEditable())
      label = t->text();
    if (auto* p = dynamic_cast<const appkit::ProgressIndicator*>(&v)) {
      const double span = p->maxValue() - p->minValue();
      fraction = span > 0 ? (p->doubleValue() - p->minValue()) / span : 0;
    }
    for (const auto& sub : v.subviews()) walk(*sub);
  };
  if (root) walk(*root);
  bool cancellable = false;
  if (root)
    if (auto* c = dynamic_cast<const appkit::Control*>(
            const_cast<appkit::View*>(root)->viewWithTag(kProgressCancelTag)))
      cancellable = c->isEnabled() && !c->isHidden();
  std::lock_guard<std::mutex> lock(mutex_);
  // The first pass after begin() starts the clock, so its elapsed time is close to 0; further
  // sessions in the same action keep counting from there.
  if (progress_ == "null") progressStart_ = now();
  const double elapsed = now() - progressStart_;
  progress_ = "{\"label\":" + jsonString(label) + ",\"fraction\":" + number(fraction) +
              ",\"elapsed\":" + number(elapsed) +
              ",\"cancellable\":" + (cancellable ? "true" : "false") + "}";
}

// The last progress stays published until the next begin() clears it.
void WebPerson::sessionEnded(appkit::Window&) {}

// The base class is told first, outside the lock; the alert then joins the same queue, in the same
// form, as the messages from showAlert().
void WebPerson::alertShown(const appkit::ShownAlert& alert) {
  ScriptedEventSource::alertShown(alert);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!messages_.empty()) messages_ += ",";
  messages_ += "{\"title\":" + jsonString(alert.title) +
               ",\"message\":" + jsonString(alert.message) +
               ",\"informative\":" + jsonString(alert.informative) + "}";
}

}  // namespace app
