#include "edit/edit_interaction.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

#include "edit/edit_controls.h"

namespace veltra::app {

using nlohmann::ordered_json;

// One question waiting for the page.
struct PageInteraction::Open {
  uint64_t id = 0;
  ordered_json view;               // what the page shows
  std::vector<int> answers;        // the answers it takes
  int cancel = IDCANCEL;           // the answer of a timeout or a stop
  DialogWindow* dialog = nullptr;  // a live dialog: its controls can be operated
  bool answered = false;
  int answer = 0;
  // An operation on the live dialog to run on the editor's thread, and its result.
  std::function<bool(std::string&)> operation;
  // A live dialog's view drawn again (editor's thread, data lock held) after an operation.
  std::function<ordered_json()> describe;
  bool operated = false, operationOk = false;
  std::string operationWhy;
};

namespace {

struct BoxButton {
  int id;
  const char* label;
};

// The buttons of a message box type, in the order the box shows them.
std::vector<BoxButton> BoxButtons(UINT type) {
  switch (type & 0xf) {
    case MB_OKCANCEL:
      return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case 2:  // abort, retry, ignore
      return {{3, "Abort"}, {4, "Retry"}, {5, "Ignore"}};
    case 3:  // yes, no, cancel
      return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO:
      return {{IDYES, "Yes"}, {IDNO, "No"}};
    case 5:  // retry, cancel
      return {{4, "Retry"}, {IDCANCEL, "Cancel"}};
    default:
      return {{IDOK, "OK"}};
  }
}

// Cancel where the question offers it, else No, else its first answer.
int CancelOf(const std::vector<int>& answers) {
  for (int want : {IDCANCEL, IDNO})
    if (std::find(answers.begin(), answers.end(), want) != answers.end()) return want;
  return answers.empty() ? IDCANCEL : answers.front();
}

}  // namespace

PageInteraction::PageInteraction(std::mutex& data, std::chrono::milliseconds timeout,
                                 DialogOperation operateDialog)
    : data_(data), timeout_(timeout), operateDialog_(std::move(operateDialog)) {
  // The thread leaves SIGINT and SIGTERM to the command's own signal handling.
  sigset_t stop, previous;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &previous);
  thread_ = std::thread([this] { Loop(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::unique_lock<std::mutex> lock(m_);
  cv_.wait(lock, [&] { return editorThread_ != std::thread::id(); });
}

PageInteraction::~PageInteraction() { Join(); }

void PageInteraction::Join() {
  Stop();
  if (thread_.joinable()) thread_.join();
}

void PageInteraction::Stop() {
  std::lock_guard<std::mutex> lock(m_);
  stop_ = true;
  cv_.notify_all();
}

bool PageInteraction::OnEditorThread() const {
  return std::this_thread::get_id() == editorThread_ && dataLock_ != nullptr;
}

void PageInteraction::Loop() {
  std::unique_lock<std::mutex> lock(m_);
  editorThread_ = std::this_thread::get_id();
  cv_.notify_all();
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || task_; });
    if (!task_) break;  // stopped with nothing to do
    std::function<void()> task = std::move(task_);
    task_ = nullptr;
    const uint64_t seq = submitted_;
    lock.unlock();
    {
      std::unique_lock<std::mutex> data(data_);
      dataLock_ = &data;
      task();
      dataLock_ = nullptr;
    }
    lock.lock();
    done_ = seq;
    cv_.notify_all();
  }
}

PageInteraction::Outcome PageInteraction::Settle(std::unique_lock<std::mutex>& lock, uint64_t seq,
                                                 uint64_t waitsBefore) {
  cv_.wait(lock, [&] { return done_ >= seq || waits_ > waitsBefore; });
  return done_ >= seq ? Outcome::Done : Outcome::Pending;
}

PageInteraction::Outcome PageInteraction::Run(std::function<void()> task) {
  std::unique_lock<std::mutex> lock(m_);
  // One task at a time: a later one waits for the one before, unless that one waits for the
  // page (then the page must answer first).
  cv_.wait(lock, [&] { return done_ == submitted_ || !open_.empty(); });
  if (!open_.empty()) return Outcome::Busy;
  const uint64_t waits = waits_;
  task_ = std::move(task);
  const uint64_t seq = ++submitted_;
  cv_.notify_all();
  return Settle(lock, seq, waits);
}

ordered_json PageInteraction::Question() {
  std::lock_guard<std::mutex> lock(m_);
  if (open_.empty()) return nullptr;
  ordered_json j = open_.back()->view;
  j["id"] = open_.back()->id;
  return j;
}

PageInteraction::Outcome PageInteraction::Answer(const ordered_json& request, int& status,
                                                 std::string& why) {
  std::unique_lock<std::mutex> lock(m_);
  if (open_.empty()) {
    status = 409;
    why = "no dialog is open";
    return Outcome::Refused;
  }
  std::shared_ptr<Open> q = open_.back();
  if (!request.is_object()) {
    status = 422;
    why = "expected {\"answer\": ID} or a control of the dialog";
    return Outcome::Refused;
  }
  if (request.contains("id") && request["id"] != q->id) {
    status = 409;
    why = "the question answered is no longer open";
    return Outcome::Refused;
  }
  const uint64_t waits = waits_;
  const uint64_t seq = submitted_;
  if (request.contains("answer")) {
    const ordered_json& a = request["answer"];
    if (!a.is_number_integer() ||
        std::find(q->answers.begin(), q->answers.end(), a.get<int>()) == q->answers.end()) {
      status = 422;
      why = "the answer is none of the question's buttons";
      return Outcome::Refused;
    }
    q->answered = true;
    q->answer = a.get<int>();
    cv_.notify_all();
    return Settle(lock, seq, waits);
  }
  if (!q->dialog) {
    status = 422;
    why = "a message box takes only {\"answer\": ID}";
    return Outcome::Refused;
  }
  DialogWindow* dialog = q->dialog;
  q->operated = false;
  q->operation = [this, dialog, request](std::string& w) {
    return operateDialog_ && operateDialog_(*dialog, request, w);
  };
  cv_.notify_all();
  // The editor's thread operates the control, then waits for the page again (or a box it
  // raised does).
  cv_.wait(lock, [&] { return q->operated || done_ >= seq; });
  if (q->operated && !q->operationOk) {
    // Refused: the dialog stays open as it was.
    cv_.wait(lock, [&] { return waits_ > waits || done_ >= seq; });
    status = 422;
    why = q->operationWhy;
    return Outcome::Refused;
  }
  return Settle(lock, seq, waits);
}

int PageInteraction::Ask(std::shared_ptr<Open> q) {
  std::unique_lock<std::mutex> lock(m_);
  if (stop_) return q->cancel;
  q->id = ++nextId_;
  open_.push_back(q);
  // The pages can be read and previews rendered while the user thinks.
  std::unique_lock<std::mutex>* data = dataLock_;
  data->unlock();
  int answer = q->cancel;
  for (;;) {
    ++waits_;
    cv_.notify_all();
    const bool woken = cv_.wait_for(
        lock, timeout_, [&] { return stop_ || q->answered || static_cast<bool>(q->operation); });
    if (!woken || stop_) break;
    if (q->answered) {
      answer = q->answer;
      break;
    }
    // Operate the dialog's control as the user did, holding the data lock again.
    std::function<bool(std::string&)> op = std::move(q->operation);
    q->operation = nullptr;
    lock.unlock();
    std::string why;
    bool ok;
    ordered_json view;
    {
      std::unique_lock<std::mutex> relocked(data_);
      dataLock_ = &relocked;
      ok = op(why);
      if (q->describe && !(q->dialog && q->dialog->Ended())) view = q->describe();
      dataLock_ = data;
    }
    lock.lock();
    if (!view.is_null()) {
      // Its buttons may have been enabled or disabled by the operation.
      q->answers.clear();
      for (const ordered_json& b : view["buttons"]) q->answers.push_back(b["id"].get<int>());
      q->answers.push_back(IDCLOSE);
      q->view = std::move(view);
    }
    q->operated = true;
    q->operationOk = ok;
    q->operationWhy = why;
    // A control that ended the dialog itself leaves nothing to answer.
    if (q->dialog && q->dialog->Ended()) break;
  }
  open_.erase(std::remove(open_.begin(), open_.end(), q), open_.end());
  lock.unlock();
  data->lock();
  return answer;
}

int PageInteraction::AnswerMessageBox(const MessageBoxRecord& box) {
  if (!OnEditorThread()) return InteractionService::AnswerMessageBox(box);
  auto q = std::make_shared<Open>();
  q->view["kind"] = "message box";
  q->view["caption"] = box.caption;
  q->view["text"] = box.text;
  q->view["buttons"] = ordered_json::array();
  for (const BoxButton& b : BoxButtons(box.type)) {
    q->view["buttons"].push_back({{"id", b.id}, {"label", b.label}});
    q->answers.push_back(b.id);
  }
  q->cancel = CancelOf(q->answers);
  return Ask(q);
}

int PageInteraction::AnswerDialog(const ModalDialog& dialog) {
  if (!OnEditorThread()) return dialog.defaultButton;
  auto q = std::make_shared<Open>();
  q->view["kind"] = "dialog";
  q->view["title"] = dialog.title;
  q->view["template"] = dialog.resourceId;
  q->view["controls"] = ordered_json::array();
  q->view["buttons"] = ordered_json::array();
  for (const DialogControl& c : dialog.controls) {
    if (!c.visible) continue;
    if (c.kind == "button") {
      if (c.enabled) {
        q->view["buttons"].push_back({{"id", c.id}, {"label", c.text}});
        q->answers.push_back(c.id);
      }
    } else {
      q->view["controls"].push_back({{"kind", "label"},
                                     {"label", c.text},
                                     {"group", ""},
                                     {"value", c.items.empty() ? "" : c.items.front()},
                                     {"entries", c.items},
                                     {"enabled", c.enabled},
                                     {"visible", true}});
    }
  }
  q->answers.push_back(IDCLOSE);
  q->cancel = std::find(q->answers.begin(), q->answers.end(), IDCANCEL) != q->answers.end()
                  ? int(IDCANCEL)
                  : int(IDCLOSE);
  return Ask(q);
}

int PageInteraction::AnswerDialog(DialogWindow& dialog) {
  if (onDialog) return onDialog(dialog);
  if (!OnEditorThread()) return IDCANCEL;
  auto q = std::make_shared<Open>();
  q->dialog = &dialog;
  // The page answers with one of the dialog's buttons or its close box.
  q->describe = [&dialog] {
    ordered_json view = DescribeHost(dialog, "dialog", true, "");
    view["buttons"] = ordered_json::array();
    for (CustomControl* c : dialog.Controls()) {
      auto* b = dynamic_cast<Button*>(c);
      if (b && b->ButtonType() == Button::Push && b->IsVisible() && b->IsEnabled())
        view["buttons"].push_back({{"id", b->Id()}, {"label", b->Label()}});
    }
    view["defaultButton"] = dialog.DefaultButton();
    return view;
  };
  q->view = q->describe();
  bool hasCancel = false;
  for (const ordered_json& b : q->view["buttons"]) {
    q->answers.push_back(b["id"].get<int>());
    hasCancel = hasCancel || b["id"].get<int>() == IDCANCEL;
  }
  q->answers.push_back(IDCLOSE);
  q->cancel = hasCancel ? int(IDCANCEL) : int(IDCLOSE);
  return Ask(q);
}

MtlBase* PageInteraction::BrowseMaterial(const std::string& title) {
  if (!OnEditorThread() || !browseChoices) return nullptr;
  const std::vector<std::pair<std::string, MtlBase*>> choices = browseChoices();
  auto q = std::make_shared<Open>();
  q->view["kind"] = "dialog";
  q->view["title"] = title;
  q->view["controls"] = ordered_json::array();
  q->view["buttons"] = ordered_json::array();
  for (size_t i = 0; i < choices.size(); ++i) {
    q->view["buttons"].push_back({{"id", 1000 + int(i)}, {"label", choices[i].first}});
    q->answers.push_back(1000 + int(i));
  }
  q->view["buttons"].push_back({{"id", int(IDCANCEL)}, {"label", "Cancel"}});
  q->answers.push_back(IDCANCEL);
  q->answers.push_back(IDCLOSE);
  q->cancel = IDCANCEL;
  const int a = Ask(q);
  return a >= 1000 && a - 1000 < int(choices.size()) ? choices[size_t(a - 1000)].second : nullptr;
}

}  // namespace veltra::app
