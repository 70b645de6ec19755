#pragma once
// One Duktape heap living entirely in a private memory arena, restored byte
// for byte to its pristine state before every evaluation.
//
// Duktape keeps all of a heap's state inside the memory it allocates (the
// library itself has no mutable globals), so copying the arena back from a
// snapshot taken right after the heap was set up undoes everything a script
// did: globals it set, built-ins it changed, frozen or redefined properties,
// pending errors, interned strings, the garbage collector's state. No
// property walk is needed and nothing can be missed. The arena's size is the
// memory limit: an allocation beyond it fails and Duktape raises its
// out-of-memory error inside the script.
//
// A script sees the language's built-ins and nothing of the engine: the
// Duktape object (with its Pointer values, which show heap addresses), the
// Buffer, CBOR and performance globals and Uint8Array's plain-buffer
// functions are removed before the snapshot.
//
// Math.random is replaced before the snapshot by a native function whose
// generator state lives outside the arena, so restoring the heap does not
// replay the same random numbers in every evaluation.
//
// There is no time limit here: a script that never ends blocks the caller.
// JsEngine runs sandboxes in worker processes and ends one that overruns.
// Not thread-safe; one sandbox per thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "js/JsResult.h"

namespace js {

class Arena;

class JsSandbox {
 public:
  // memoryBytes bounds the whole heap (the pristine heap takes about
  // 200 KB of it). A sandbox whose heap cannot be set up is not ready().
  explicit JsSandbox(long long memoryBytes = JsLimits().memoryBytes);
  ~JsSandbox();
  JsSandbox(const JsSandbox&) = delete;
  JsSandbox& operator=(const JsSandbox&) = delete;

  bool ready() const { return ctx_ != nullptr; }

  // Evaluates the script as global code in the pristine heap, then calls the
  // global named functionName with no arguments and converts what it returns:
  // - an array of exactly two entries gives two texts, each a string as it is,
  //   a number as its text, anything else the empty text;
  // - any other value gives one text, the language's own string conversion
  //   (an array's entries joined by commas, undefined as "undefined").
  // Every exception raised on the way (compiling, running the script, reading
  // the global, calling it, converting the result) is remembered, a later one
  // replacing an earlier one; when there was one, the outcome is its text.
  // Texts are valid UTF-8: unpaired surrogates become U+FFFD.
  JsOutcome evaluate(std::string_view script, std::string_view functionName);

  // The same as evaluate("var NAME = function() {BODY}", NAME), with NAME
  // the functionName, only faster: when NAME is a plain identifier that names
  // no built-in global and the body compiles as a function on its own, the
  // function is compiled directly and stored in the global NAME as the var
  // declaration would; otherwise the whole script is evaluated.
  JsOutcome evaluateFunctionBody(std::string_view body, std::string_view functionName);

  // True when the last evaluation failed because the memory limit was hit.
  bool hitMemoryLimit() const { return hitMemoryLimit_; }

  // Bytes of the pristine heap that each evaluation restores.
  std::size_t snapshotBytes() const;

 private:
  void restore();
  void prepare();
  JsOutcome finish(JsOutcome& out, bool failed);

  std::unique_ptr<Arena> arena_;
  void* ctx_ = nullptr;  // duk_context*, inside the arena
  bool dirty_ = false;
  bool hitMemoryLimit_ = false;
};

// Duktape strings are extended UTF-8 (surrogates encoded one by one, as
// CESU-8 does). Turns such bytes into valid UTF-8: surrogate pairs are
// joined, unpaired surrogates and invalid bytes become U+FFFD.
std::string utf8FromJsString(std::string_view bytes);

}  // namespace js
