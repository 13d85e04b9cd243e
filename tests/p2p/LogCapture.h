// Collects the text of every log line written while it exists, so tests can
// check the lines the code under test writes. One per test at a time.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace dev {
namespace p2p {

class LogCapture : public google::LogSink {
 public:
  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }

  using google::LogSink::send;
  void send(google::LogSeverity, const char*, const char*, int, const google::LogMessageTime&,
            const char* message, std::size_t length) override {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.emplace_back(message, length);
  }

  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(linesMutex);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }

 private:
  std::mutex linesMutex;  // guards lines; leaf lock
  std::vector<std::string> lines;
};

}  // namespace p2p
}  // namespace dev
