/*
 * Runs tasks on the GUI thread's event loop by two routes: post turns a callable into a
 * single-shot timer there, and wake raises an eventfd counter whose notifier leads to on_woken and
 * the wake handler. Both routes end in run_guarded, so an exception reaches the log and not Qt's
 * loop.
 */
#include "movra/gui/main/qt_dispatcher.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <cstdint>

#include "movra/utils/logger.hpp"

namespace movra {

namespace {

// Runs a posted callable; a failure ends only that task.
void run_guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log_error("Dispatcher", "Posted task failed", &e);
  } catch (...) {
    log_error("Dispatcher", "Posted task failed");
  }
}

}  // namespace

QtDispatcher::QtDispatcher(QObject* parent) : QObject(parent) {
  event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_fd_ >= 0) {
    notifier_ = new QSocketNotifier(event_fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { on_woken(); });
  } else {
    log_error("Dispatcher", "Could not create the wake-up descriptor");
  }
}

QtDispatcher::~QtDispatcher() {
  if (event_fd_ >= 0) ::close(event_fd_);
}

void QtDispatcher::post(int delay_ms, std::function<void()> fn) {
  const int delay = std::max(0, delay_ms);
  auto start = [this, delay, fn = std::move(fn)]() mutable {
    QTimer::singleShot(delay, this, [fn = std::move(fn)] { run_guarded(fn); });
  };
  if (QThread::currentThread() == thread()) {
    start();
  } else {
    // The timer has to start in the thread this object lives in, so the delay counts from when
    // that thread takes up the queued call.
    QMetaObject::invokeMethod(this, std::move(start), Qt::QueuedConnection);
  }
}

void QtDispatcher::wake() noexcept {
  if (event_fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(event_fd_, &one, sizeof one);
}

void QtDispatcher::on_woken() {
  std::uint64_t count = 0;
  // Reading resets the counter, so several wakes before this point lead to one handler run.
  [[maybe_unused]] const auto got = ::read(event_fd_, &count, sizeof count);
  run_guarded([this] { run_wake_handler(); });
}

}  // namespace movra
