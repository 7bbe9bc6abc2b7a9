#pragma once
// The dispatcher of the program: posts run on Qt's event loop of the GUI thread; wake() writes
// to an eventfd that a socket notifier on the GUI thread watches, so the transport thread can
// hand over ticks without allocating.

#include <QObject>

#include "movra/utils/dispatcher.hpp"

class QSocketNotifier;

namespace movra {

class QtDispatcher : public QObject, public Dispatcher {
  Q_OBJECT

 public:
  // GUI thread.
  explicit QtDispatcher(QObject* parent = nullptr);
  ~QtDispatcher() override;

  // Any thread: fn runs on the GUI thread after delay_ms; a failure is logged, never thrown on.
  void post(int delay_ms, std::function<void()> fn) override;
  // Any thread, allocation-free.
  void wake() noexcept override;

 private:
  void on_woken();

  int event_fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace movra
