#pragma once
// How long an injected fault stays armed, and one armed fault of that kind.

namespace simcard {

enum class FailureMode { Once, FromNowOn };

// A fault that hits the next occasion only, or every one from now on.
class ArmedFailure {
 public:
  void Arm(FailureMode mode) {
    armed_ = true;
    mode_ = mode;
  }
  void Disarm() { armed_ = false; }
  bool Armed() const { return armed_; }
  // True when the fault hits this occasion; a Once fault is used up by it.
  bool Take() {
    if (!armed_) return false;
    if (mode_ == FailureMode::Once) armed_ = false;
    return true;
  }

 private:
  bool armed_ = false;
  FailureMode mode_ = FailureMode::Once;
};

}  // namespace simcard
