#pragma once
// A fake MPRIS media player on the private session bus: it owns a bus name, serves the root and
// player interfaces at /org/mpris/MediaPlayer2, answers property reads from a table of values in
// GVariant text form ("'Playing'", "int64 5000000", "{'xesam:title': <'Song'>}") and records the
// player methods it is asked to run.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cv::test {

class FakePlayer {
 public:
  struct Options {
    // Property name (Identity belongs to the root interface, all others to the player
    // interface) to its value as GVariant text. A property missing here answers an error.
    std::map<std::string, std::string> properties;
    // Keeps every call unanswered, like a player that hangs.
    bool never_reply = false;
    // The bus to join; empty: the private bus of the tests (private_session_bus()).
    std::string bus_address;
    // Told each player method after it was recorded (on the player's own thread).
    std::function<void(const std::string& call)> on_call;
  };

  // Joins the private bus (private_session_bus()) and owns `bus_name`.
  FakePlayer(std::string bus_name, Options options);
  ~FakePlayer();
  FakePlayer(const FakePlayer&) = delete;
  FakePlayer& operator=(const FakePlayer&) = delete;

  const std::string& name() const;
  void set(const std::string& property, const std::string& gvariant_text);
  void unset(const std::string& property);
  // Player methods received, each as "Name" or "Name (args in GVariant text)", e.g.
  // "SetPosition (objectpath '/t/1', int64 12500000)".
  std::vector<std::string> calls() const;
  // Number of Properties.Get requests received.
  int property_reads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cv::test
