// The questions a control's handler asks while the page operates it (message boxes, live modal
// dialogs, the host's simple dialogs), answered in the page.
//
// Every operation of the page runs as a task on one thread of its own (the editor's main thread),
// holding the session's data lock. When the task's handler asks a question, the thread lets go of
// the lock and waits on a condition variable; the request that started the task answers that a
// dialog is pending, the page shows the question (Question) and posts the answer (Answer), which
// wakes the handler. While a dialog is open its controls can be operated (each a step of the same
// thread) before the button that answers it. A question nobody answers within the timeout, and
// every question once Stop is called, is answered Cancel (No for a Yes/No box, OK for a box
// with OK alone; the close box for a dialog without a Cancel button).
//
// Questions asked on any other thread (a preview's render) get the host's default answers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/ui.h"

namespace veltra::app {

class PageInteraction : public InteractionService {
 public:
  enum class Outcome {
    Done,     // the task finished
    Pending,  // the task waits for the answer to Question()
    Busy,     // another task waits for an answer: nothing was run
    Refused,  // Answer only: the answer does not fit the question (why says so)
  };
  // The operation on the open dialog that Answer hands to the thread: false with the reason.
  using DialogOperation = std::function<bool(
      DialogWindow& dialog, const nlohmann::ordered_json& request, std::string& why)>;

  PageInteraction(std::mutex& data, std::chrono::milliseconds timeout,
                  DialogOperation operateDialog);
  ~PageInteraction() override;
  PageInteraction(const PageInteraction&) = delete;
  PageInteraction& operator=(const PageInteraction&) = delete;

  // Runs the task on the editor's thread with the data lock held; returns when it has finished
  // or when it waits for an answer. Busy while a question is open.
  Outcome Run(std::function<void()> task);
  // The open question as JSON (null when none): {"id", "kind": "message box" | "dialog", ...}.
  nlohmann::ordered_json Question();
  // {"answer": ID} answers the open question; {"label", "index", "value"} operates a control of
  // the open dialog first. Then waits as Run. Refused (why, status: 409 no question, 422 an
  // answer that does not fit) changes nothing.
  Outcome Answer(const nlohmann::ordered_json& request, int& status, std::string& why);
  // Answers every open and later question Cancel; the thread ends when its task has.
  void Stop();
  // Stops and waits for the thread to end.
  void Join();

  // A synchronous answer for live dialogs, set by a task that opens a dialog itself (the
  // editor's thread only); empty: the page answers.
  std::function<int(DialogWindow&)> onDialog;

  // The materials the material browser offers (editor's thread), by name.
  std::function<std::vector<std::pair<std::string, MtlBase*>>()> browseChoices;

  int AnswerMessageBox(const MessageBoxRecord& box) override;
  // The material browser: a question whose buttons are the materials (1000 + their place) and
  // Cancel.
  MtlBase* BrowseMaterial(const std::string& title) override;
  int AnswerDialog(const ModalDialog& dialog) override;
  int AnswerDialog(DialogWindow& dialog) override;

 private:
  struct Open;
  void Loop();
  // Waits (lock held) until the task of seq is done or a question waits for the page.
  Outcome Settle(std::unique_lock<std::mutex>& lock, uint64_t seq, uint64_t waitsBefore);
  // Shows the question and waits for its answer on the editor's thread.
  int Ask(std::shared_ptr<Open> q);
  bool OnEditorThread() const;

  std::mutex& data_;
  const std::chrono::milliseconds timeout_;
  DialogOperation operateDialog_;

  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::function<void()> task_;
  uint64_t submitted_ = 0, done_ = 0;
  uint64_t waits_ = 0;  // how often the thread began to wait for the page
  uint64_t nextId_ = 0;
  std::vector<std::shared_ptr<Open>> open_;  // nested questions, the page answers the last
  std::unique_lock<std::mutex>* dataLock_ = nullptr;
  std::thread::id editorThread_;
  std::thread thread_;
};

}  // namespace veltra::app
