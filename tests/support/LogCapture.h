// Collects every log line (severity and text, and when it was written)
// while it exists, so tests can check the lines the code under test writes
// and their order in time. glog calls the sink from the logging thread,
// within the logging statement. One per test at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glog/logging.h>

namespace dev {
namespace test {

class LogCapture : public google::LogSink {
 public:
  using Line = std::pair<google::LogSeverity, std::string>;

  LogCapture() { google::AddLogSink(this); }
  ~LogCapture() override { google::RemoveLogSink(this); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  using google::LogSink::send;
  void send(google::LogSeverity severity, const char*, const char*, int,
            const google::LogMessageTime&, const char* message, std::size_t length) override {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(linesMutex);
    lines_.emplace_back(severity, std::string(message, length));
    times_.push_back(now);
  }

  // Every line so far, with its severity.
  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(linesMutex);
    return lines_;
  }
  // The texts of the lines so far; they are forgotten.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(linesMutex);
    std::vector<std::string> out;
    for (Line& line : lines_) out.push_back(std::move(line.second));
    lines_.clear();
    times_.clear();
    return out;
  }
  // The texts of the INFO lines so far.
  std::vector<std::string> infoLines() const {
    std::vector<std::string> out;
    for (const Line& line : lines())
      if (line.first == google::GLOG_INFO) out.push_back(line.second);
    return out;
  }
  // Lines at `severity` that contain `text`.
  std::size_t count(google::LogSeverity severity, const std::string& text) const {
    std::size_t n = 0;
    for (const Line& line : lines())
      if (line.first == severity && line.second.find(text) != std::string::npos) ++n;
    return n;
  }
  // Lines at `severity` or above.
  std::size_t countAtLeast(google::LogSeverity severity) const {
    std::size_t n = 0;
    for (const Line& line : lines())
      if (line.first >= severity) ++n;
    return n;
  }
  // When the line at `severity` that contains `text` was written, the
  // `nth` such line counting from 0; none when there is no such line.
  std::optional<std::chrono::steady_clock::time_point> timeOf(google::LogSeverity severity,
                                                              const std::string& text,
                                                              std::size_t nth = 0) const {
    std::lock_guard<std::mutex> lock(linesMutex);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (line.first != severity || line.second.find(text) == std::string::npos) continue;
      if (nth-- == 0) return times_[i];
    }
    return std::nullopt;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(linesMutex);
    lines_.clear();
    times_.clear();
  }

 private:
  mutable std::mutex linesMutex;  // guards lines_ and times_; a leaf lock
  std::vector<Line> lines_;
  std::vector<std::chrono::steady_clock::time_point> times_;  // one per line
};

}  // namespace test
}  // namespace dev
