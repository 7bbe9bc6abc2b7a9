#pragma once
// What the program could not read as it should, for the window to say: a file it refused (not
// a regular file, too large, unreadable) and a settings lock another process held too long. The
// reader logs; this list only tells the window, which may not exist yet when the notice comes.
// Every operation is safe from any thread; the listener runs on the reporting thread.

#include <functional>
#include <string>
#include <vector>

namespace movra {

struct FileNotice {
  enum class Kind { refused, lock_held };
  Kind kind = Kind::refused;
  std::string path;
  std::string reason;  // why it was refused; empty for a held lock
  bool operator==(const FileNotice&) const = default;
};

// Records the notice once (a repeat of one already recorded is ignored) and passes it to the
// listener.
void report_file_notice(const FileNotice& notice);
// Every notice recorded so far, oldest first.
std::vector<FileNotice> file_notices();
// listener learns of every notice recorded so far at once and of each later one as it comes;
// an empty function stops that.
void set_file_notice_listener(std::function<void(const FileNotice&)> listener);

}  // namespace movra
