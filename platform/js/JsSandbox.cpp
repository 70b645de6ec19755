// The sandbox's arena allocator and the evaluation steps.
//
// Invariant: everything Duktape allocates lies in [base, base + top) of the
// arena, and every piece of allocator state that changes (top, the free
// lists) lives in the arena's header, so restoring the bytes below the
// snapshot's top restores allocator and heap together. Only Arena's own
// fields outside the header (base, capacity, the snapshot copy, the random
// generator) survive a restore; JsSandbox::restore is the only place that
// rewrites the arena.

#include "js/JsSandbox.h"

#include <duktape.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>

#include "base/Utf.h"

namespace js {

namespace {

constexpr std::size_t kAlign = 16;
constexpr std::size_t kBlockHeader = 16;
// Size classes: multiples of 16 up to 1024, then four steps per power of two.
constexpr int kSmallClasses = 64;
constexpr int kClasses = kSmallClasses + 4 * 40;
// Above this much memory used beyond the snapshot, restore gives the pages back.
constexpr std::size_t kReleaseThreshold = 4u << 20;

std::size_t classCapacity(int c) {
  if (c < kSmallClasses) return static_cast<std::size_t>(c + 1) * 16;
  int k = (c - kSmallClasses) / 4 + 10;  // 2^10 = 1024
  int step = (c - kSmallClasses) % 4 + 1;
  return (std::size_t{1} << k) + step * (std::size_t{1} << (k - 2));
}

// The smallest class whose capacity holds n bytes.
int classForSize(std::size_t n) {
  if (n <= 1024) return n == 0 ? 0 : static_cast<int>((n - 1) / 16);
  int k = static_cast<int>(std::bit_width(n - 1)) - 1;  // 2^k < n <= 2^(k+1)
  std::size_t base = std::size_t{1} << k;
  std::size_t quarter = base >> 2;
  int step = static_cast<int>((n - base + quarter - 1) / quarter);  // 1..4
  return kSmallClasses + (k - 10) * 4 + step - 1;
}

// The largest class whose capacity is at most cap (cap >= 16).
int classForCapacity(std::size_t cap) {
  int c = classForSize(cap);
  while (c > 0 && classCapacity(c) > cap) --c;
  return c;
}

struct BlockHeader {
  std::uint64_t capacity;
  std::uint64_t unused;
};

struct FreeBlock {
  FreeBlock* next;
};

struct ArenaHeader {
  std::size_t top;  // first unused byte, from the arena's base
  FreeBlock* bins[kClasses];
};

}  // namespace

class Arena {
 public:
  explicit Arena(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1u << 20)) {
    void* p = mmap(nullptr, capacity_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) {
      capacity_ = 0;
      return;
    }
    base_ = static_cast<char*>(p);
    header()->top = (sizeof(ArenaHeader) + kAlign - 1) / kAlign * kAlign;
    std::uint64_t seed[2] = {0, 0};
    if (getrandom(seed, sizeof seed, 0) != sizeof seed) {
      seed[0] =
          static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      seed[1] = static_cast<std::uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull;
    }
    rng_[0] = seed[0] | 1;
    rng_[1] = seed[1] ^ 0xD1B54A32D192ED03ull;
  }
  ~Arena() {
    if (base_) munmap(base_, capacity_);
    if (snapshot_) munmap(snapshot_, snapshotCapacity_);
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  bool ok() const { return base_ != nullptr; }

  void* alloc(std::size_t n) {
    int c = classForSize(n);
    if (c >= kClasses) return refuse();
    ArenaHeader* h = header();
    if (FreeBlock* b = h->bins[c]) {
      h->bins[c] = b->next;
      return b;
    }
    std::size_t cap = classCapacity(c);
    if (h->top + kBlockHeader + cap > capacity_) {
      // Near the limit a free block of a larger class serves, whole.
      for (int larger = c + 1; larger < kClasses; ++larger)
        if (FreeBlock* b = h->bins[larger]) {
          h->bins[larger] = b->next;
          return b;
        }
      return refuse();
    }
    char* block = base_ + h->top;
    h->top += kBlockHeader + cap;
    reinterpret_cast<BlockHeader*>(block)->capacity = cap;
    return block + kBlockHeader;
  }

  void free(void* p) {
    if (!p) return;
    std::size_t cap = blockOf(p)->capacity;
    int c = classForCapacity(cap);
    auto* b = static_cast<FreeBlock*>(p);
    b->next = header()->bins[c];
    header()->bins[c] = b;
  }

  void* realloc(void* p, std::size_t n) {
    if (!p) return alloc(n);
    if (n == 0) {
      free(p);
      return nullptr;
    }
    BlockHeader* bh = blockOf(p);
    if (n <= bh->capacity) return p;
    ArenaHeader* h = header();
    char* end = static_cast<char*>(p) + bh->capacity;
    if (end == base_ + h->top) {  // the last block grows in place
      std::size_t cap = (n + kAlign - 1) / kAlign * kAlign;
      std::size_t grow = cap - bh->capacity;
      if (h->top + grow > capacity_) return refuse();
      h->top += grow;
      bh->capacity = cap;
      return p;
    }
    void* q = alloc(n);
    if (!q) return nullptr;
    std::memcpy(q, p, bh->capacity);
    free(p);
    return q;
  }

  // Copies the used part of the arena aside; false when memory is short.
  bool takeSnapshot() {
    snapshotTop_ = header()->top;
    snapshotCapacity_ = (snapshotTop_ + 4095) / 4096 * 4096;
    void* p = mmap(nullptr, snapshotCapacity_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) return false;
    snapshot_ = static_cast<char*>(p);
    std::memcpy(snapshot_, base_, snapshotTop_);
    return true;
  }

  void restoreSnapshot() {
    std::size_t used = header()->top;
    std::memcpy(base_, snapshot_, snapshotTop_);
    if (used > snapshotTop_ + kReleaseThreshold) {
      std::size_t from = (snapshotTop_ + 4095) / 4096 * 4096;
      madvise(base_ + from, used - from, MADV_DONTNEED);
    }
  }

  std::size_t snapshotBytes() const { return snapshotTop_; }

  bool refused = false;  // an allocation failed since the flag was cleared

  double random() {
    // xorshift128+, 53 bits into [0, 1)
    std::uint64_t s1 = rng_[0];
    const std::uint64_t s0 = rng_[1];
    rng_[0] = s0;
    s1 ^= s1 << 23;
    rng_[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
    return static_cast<double>((rng_[1] + s0) >> 11) * (1.0 / 9007199254740992.0);
  }

 private:
  ArenaHeader* header() const { return reinterpret_cast<ArenaHeader*>(base_); }
  static BlockHeader* blockOf(void* p) {
    return reinterpret_cast<BlockHeader*>(static_cast<char*>(p) - kBlockHeader);
  }
  void* refuse() {
    refused = true;
    return nullptr;
  }

  char* base_ = nullptr;
  std::size_t capacity_ = 0;
  char* snapshot_ = nullptr;
  std::size_t snapshotTop_ = 0;
  std::size_t snapshotCapacity_ = 0;
  std::uint64_t rng_[2] = {0, 0};
};

namespace {

void* arenaAlloc(void* udata, duk_size_t size) { return static_cast<Arena*>(udata)->alloc(size); }
void* arenaRealloc(void* udata, void* ptr, duk_size_t size) {
  return static_cast<Arena*>(udata)->realloc(ptr, size);
}
void arenaFree(void* udata, void* ptr) { static_cast<Arena*>(udata)->free(ptr); }

// Duktape calls this only for errors outside any protected call, which the
// evaluation steps never leave; a worker that gets here ends, and its host
// reports the evaluation as failed.
void fatalHandler(void*, const char* msg) {
  const char prefix[] = "brevora js: fatal engine error: ";
  ssize_t ignored = write(2, prefix, sizeof prefix - 1);
  if (msg) ignored = write(2, msg, std::strlen(msg));
  ignored = write(2, "\n", 1);
  (void)ignored;
  _exit(70);
}

duk_ret_t nativeRandom(duk_context* ctx) {
  void* udata = nullptr;
  duk_memory_functions funcs;
  duk_get_memory_functions(ctx, &funcs);
  udata = funcs.udata;
  duk_push_number(ctx, static_cast<Arena*>(udata)->random());
  return 1;
}

// What the engine offers beyond the language that a rule has no use for,
// taken away before the snapshot: the Duktape object (Pointer values show
// heap addresses; Thread, act, info, gc, compact, fin, enc, dec and the
// error hooks reach into the engine itself), the Node.js Buffer and CBOR
// bindings, the performance clock, and the plain-buffer constructors of
// Uint8Array. Deleting the global names leaves nothing that reaches them.
struct Removed {
  const char* owner;  // a global, or null for the global object
  const char* name;
};
constexpr Removed kRemoved[] = {
    {nullptr, "Duktape"},     {nullptr, "Buffer"},          {nullptr, "CBOR"},
    {nullptr, "performance"}, {"Uint8Array", "allocPlain"}, {"Uint8Array", "plainOf"},
};

duk_ret_t installBuiltins(duk_context* ctx, void*) {
  for (const Removed& r : kRemoved) {
    if (r.owner)
      duk_get_global_string(ctx, r.owner);
    else
      duk_push_global_object(ctx);
    duk_del_prop_string(ctx, -1, r.name);
    duk_pop(ctx);
  }
  duk_get_global_string(ctx, "Math");
  duk_push_string(ctx, "random");
  duk_push_c_function(ctx, nativeRandom, 0);
  duk_push_string(ctx, "name");
  duk_push_string(ctx, "random");
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_CLEAR_ENUMERABLE |
                   DUK_DEFPROP_SET_CONFIGURABLE);
  duk_pop(ctx);
  return 0;
}

// State of one evaluation, reached by the safe-call steps. Only plain data
// is live across Duktape calls that may throw (they unwind by longjmp).
struct Evaluation {
  const char* name;
  duk_size_t nameLen;
  JsOutcome* out;
  bool failed = false;
};

void rememberError(duk_context* ctx, Evaluation& ev) {
  duk_size_t len = 0;
  const char* text = duk_safe_to_lstring(ctx, -1, &len);
  ev.failed = true;
  ev.out->error = utf8FromJsString(std::string_view(text ? text : "", text ? len : 0));
}

duk_ret_t callGlobal(duk_context* ctx, void* udata) {
  auto* ev = static_cast<Evaluation*>(udata);
  duk_get_global_lstring(ctx, ev->name, ev->nameLen);
  duk_call(ctx, 0);
  return 1;
}

void appendText(duk_context* ctx, duk_idx_t idx, JsOutcome& out) {
  duk_size_t len = 0;
  const char* p = duk_get_lstring(ctx, idx, &len);
  out.strings.push_back(utf8FromJsString(std::string_view(p ? p : "", p ? len : 0)));
}

// Takes the returned value (the one argument) and fills the outcome's texts.
duk_ret_t convertResult(duk_context* ctx, void* udata) {
  auto* ev = static_cast<Evaluation*>(udata);
  if (duk_is_array(ctx, 0) && duk_get_length(ctx, 0) == 2) {
    for (duk_uarridx_t i = 0; i < 2; ++i) {
      duk_get_prop_index(ctx, 0, i);
      if (duk_is_string(ctx, -1)) {
        // as it is
      } else if (duk_is_number(ctx, -1)) {
        duk_to_string(ctx, -1);
      } else {
        duk_pop(ctx);
        duk_push_string(ctx, "");
      }
    }
    appendText(ctx, -2, *ev->out);
    appendText(ctx, -1, *ev->out);
    return 0;
  }
  duk_to_string(ctx, 0);
  appendText(ctx, 0, *ev->out);
  return 0;
}

}  // namespace

JsSandbox::JsSandbox(long long memoryBytes)
    : arena_(std::make_unique<Arena>(static_cast<std::size_t>(std::max(memoryBytes, 0LL)))) {
  if (!arena_->ok()) return;
  auto* ctx = duk_create_heap(arenaAlloc, arenaRealloc, arenaFree, arena_.get(), fatalHandler);
  if (!ctx) return;
  if (duk_safe_call(ctx, installBuiltins, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
    duk_destroy_heap(ctx);
    return;
  }
  duk_pop(ctx);
  duk_gc(ctx, 0);
  duk_gc(ctx, 0);
  if (!arena_->takeSnapshot()) {
    duk_destroy_heap(ctx);
    return;
  }
  ctx_ = ctx;
}

// The heap is never destroyed through Duktape: unmapping the arena frees it
// whole, and no finalizer of a script gets to run at teardown.
JsSandbox::~JsSandbox() = default;

std::size_t JsSandbox::snapshotBytes() const { return arena_->snapshotBytes(); }

void JsSandbox::restore() {
  arena_->restoreSnapshot();
  dirty_ = false;
}

void JsSandbox::prepare() {
  hitMemoryLimit_ = false;
  if (dirty_) restore();
  dirty_ = true;
  arena_->refused = false;
}

namespace {

// Reads the global and calls it, then converts what it returned. Any
// exception on the way is remembered in ev.
void callAndConvert(duk_context* ctx, Evaluation& ev) {
  if (duk_safe_call(ctx, callGlobal, &ev, 0, 1) != DUK_EXEC_SUCCESS) {
    rememberError(ctx, ev);
  } else if (!ev.failed) {
    if (duk_safe_call(ctx, convertResult, &ev, 1, 1) != DUK_EXEC_SUCCESS) {
      ev.out->strings.clear();
      rememberError(ctx, ev);
    }
  }
}

// Stores the compiled function (the one argument) in the global named
// ev.name, as a global var declaration creates it: writable, enumerable, not
// configurable. Answers 1 (and stores nothing) when the global object has a
// property of that name already, 0 when it stored the function.
duk_ret_t defineGlobalFunction(duk_context* ctx, void* udata) {
  auto* ev = static_cast<Evaluation*>(udata);
  duk_push_global_object(ctx);
  duk_push_lstring(ctx, ev->name, ev->nameLen);
  duk_get_prop_desc(ctx, -2, 0);
  bool exists = !duk_is_undefined(ctx, -1);
  duk_pop(ctx);
  if (exists) {
    duk_push_int(ctx, 1);
    return 1;
  }
  duk_push_lstring(ctx, ev->name, ev->nameLen);
  duk_dup(ctx, 0);
  duk_def_prop(ctx, -3,
               DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_ENUMERABLE |
                   DUK_DEFPROP_CLEAR_CONFIGURABLE);
  duk_push_int(ctx, 0);
  return 1;
}

// An ASCII identifier that is no reserved word of any mode (those take the
// exact path, whatever the engine makes of them).
bool isPlainIdentifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
          c == '$'))
      return false;
  static constexpr std::string_view kReserved[] = {
      "await",    "break",   "case",       "catch",     "class",     "const",  "continue",
      "debugger", "default", "delete",     "do",        "else",      "enum",   "export",
      "extends",  "false",   "finally",    "for",       "function",  "if",     "implements",
      "import",   "in",      "instanceof", "interface", "let",       "new",    "null",
      "package",  "private", "protected",  "public",    "return",    "static", "super",
      "switch",   "this",    "throw",      "true",      "try",       "typeof", "var",
      "void",     "while",   "with",       "yield",     "arguments", "eval"};
  for (std::string_view r : kReserved)
    if (name == r) return false;
  return true;
}

// True when a plain scan proves that the body, put between "function() {"
// and "}", is closed by that last brace and by nothing before it. Duktape's
// function compiler stops after the function and ignores what follows, so a
// body that closes the function early and goes on ("return 1}; more(); {")
// must take the exact way. The scan knows strings and comments; anything it
// cannot judge without a full tokenizer (a "/" that starts no comment, which
// may be a regular expression; template literals; backslashes outside
// strings; HTML-like comments) answers false, which only costs speed.
bool bodyStaysInside(std::string_view body) {
  if (body.find("<!--") != std::string_view::npos || body.find("-->") != std::string_view::npos)
    return false;
  long depth = 0;
  std::size_t i = 0, n = body.size();
  while (i < n) {
    char c = body[i];
    if (c == '\'' || c == '"') {
      for (++i;; ++i) {
        if (i >= n || body[i] == '\n' || body[i] == '\r') return false;
        if (body[i] == '\\') {
          ++i;
          continue;
        }
        if (body[i] == c) break;
      }
      ++i;
    } else if (c == '/') {
      if (i + 1 < n && body[i + 1] == '/') {
        i = body.find('\n', i);
        if (i == std::string_view::npos) return false;  // would comment out the closing brace
      } else if (i + 1 < n && body[i + 1] == '*') {
        i = body.find("*/", i + 2);
        if (i == std::string_view::npos) return false;
        i += 2;
      } else {
        return false;
      }
    } else if (c == '`' || c == '\\') {
      return false;
    } else {
      if (c == '{') ++depth;
      if (c == '}' && --depth < 0) return false;
      ++i;
    }
  }
  return depth == 0;
}

std::string programText(std::string_view body, std::string_view name) {
  std::string text;
  text.reserve(body.size() + name.size() + 24);
  text.append("var ").append(name).append(" = function() {").append(body).append("}");
  return text;
}

}  // namespace

JsOutcome JsSandbox::finish(JsOutcome& out, bool failed) {
  if (failed) {
    out.strings.clear();
    if (arena_->refused) hitMemoryLimit_ = true;
  }
  return std::move(out);
}

JsOutcome JsSandbox::evaluate(std::string_view script, std::string_view functionName) {
  JsOutcome out;
  if (!ctx_) {
    out.error = "the JavaScript engine could not be set up";
    return out;
  }
  prepare();
  auto* ctx = static_cast<duk_context*>(ctx_);
  Evaluation ev{functionName.data(), functionName.size(), &out};
  if (duk_pcompile_lstring(ctx, 0, script.data(), script.size()) != 0 ||
      duk_pcall(ctx, 0) != DUK_EXEC_SUCCESS)
    rememberError(ctx, ev);
  duk_pop(ctx);
  callAndConvert(ctx, ev);
  return finish(out, ev.failed);
}

JsOutcome JsSandbox::evaluateFunctionBody(std::string_view body, std::string_view functionName) {
  if (!ctx_ || !isPlainIdentifier(functionName) || !bodyStaysInside(body))
    return evaluate(programText(body, functionName), functionName);
  JsOutcome out;
  prepare();
  auto* ctx = static_cast<duk_context*>(ctx_);
  Evaluation ev{functionName.data(), functionName.size(), &out};
  std::string source;
  source.reserve(body.size() + 14);
  source.append("function() {").append(body).append("}");
  bool direct = duk_pcompile_lstring(ctx, DUK_COMPILE_FUNCTION, source.data(), source.size()) == 0;
  if (direct) {
    direct = duk_safe_call(ctx, defineGlobalFunction, &ev, 1, 1) == DUK_EXEC_SUCCESS &&
             duk_get_int(ctx, -1) == 0;
  }
  // Bodies that do not stand alone as a function (they close the function
  // and go on, or do not parse), names of built-ins, and a heap too full to
  // define the global: the exact way, from a restored heap.
  if (!direct) return evaluate(programText(body, functionName), functionName);
  duk_pop(ctx);
  callAndConvert(ctx, ev);
  return finish(out, ev.failed);
}

std::string utf8FromJsString(std::string_view in) { return base::utf8FromCESU8Lossy(in); }

}  // namespace js
