#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace tarvex::platform::testing {

// What one child process of RunForkedTogether answered.
struct ForkedAnswer {
  bool ok = false;     // the body returned (rather than threw or died)
  std::string output;  // what the body returned, or the failure's text
};

// Runs the body in `count` child processes that are held at one start line and released together, so their
// first steps race as two real processes of a group do. Each child reports the body's text (or the text of
// what it threw) and leaves with _exit, skipping the parent's exit handlers. For tests only: the parent must
// not hold other threads that could own a lock across fork.
inline std::vector<ForkedAnswer> RunForkedTogether(int count, const std::function<std::string()>& body) {
  int startLine[2];
  if (::pipe(startLine) != 0) return {};
  std::vector<pid_t> children;
  std::vector<int> answers;
  for (int i = 0; i < count; ++i) {
    int answer[2];
    if (::pipe(answer) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(startLine[1]);
      ::close(answer[0]);
      char ignored;
      while (::read(startLine[0], &ignored, 1) > 0) {
      }
      std::string text;
      bool ok = false;
      try {
        text = body();
        ok = true;
      } catch (const std::exception& e) {
        text = e.what();
      } catch (...) {
        text = "unknown exception";
      }
      const std::string report = (ok ? "+" : "-") + text;
      size_t written = 0;
      while (written < report.size()) {
        const ssize_t n = ::write(answer[1], report.data() + written, report.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
      }
      ::_exit(0);
    }
    ::close(answer[1]);
    if (pid < 0) {
      ::close(answer[0]);
      break;
    }
    children.push_back(pid);
    answers.push_back(answer[0]);
  }
  ::close(startLine[0]);
  ::close(startLine[1]);  // releases every child at once

  std::vector<ForkedAnswer> results;
  for (size_t i = 0; i < children.size(); ++i) {
    std::string report;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(answers[i], chunk, sizeof chunk)) > 0) report.append(chunk, static_cast<size_t>(n));
    ::close(answers[i]);
    int status = 0;
    ::waitpid(children[i], &status, 0);
    ForkedAnswer result;
    if (report.empty()) {
      result.output = "child died with status " + std::to_string(status);
    } else {
      result.ok = report[0] == '+';
      result.output = report.substr(1);
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace tarvex::platform::testing
