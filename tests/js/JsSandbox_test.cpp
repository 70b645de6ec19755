// The in-process sandbox: conversions of returned values, errors, and that
// nothing an evaluation changes survives into the next one.
#include "js/JsSandbox.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Strings = std::vector<std::string>;

// Gives the body a global function f, which the tests then name as the one to call.
std::string script(const std::string& body) { return "var f = function() {" + body + "}"; }

// Checks how a returned value becomes one or two strings.
TEST(JsSandbox, ConvertsReturnedValues) {
  js::JsSandbox sandbox;
  ASSERT_TRUE(sandbox.ready());
  struct Case {
    const char* body;
    Strings expected;
  };
  // An array of exactly two elements gives two strings, in which strings and numbers keep their
  // text and other elements become empty: ['x', null] gives "x" and "". Other values, arrays of
  // other lengths included, go through the usual string conversion, so [1, 2, 3] gives "1,2,3" and
  // [] gives one empty string. A surrogate without its partner comes out as U+FFFD.
  const Case cases[] = {
      {"return 21 * 2", {"42"}},
      {"", {"undefined"}},
      {"return null", {"null"}},
      {"return 'a%b%@'", {"a%b%@"}},
      {"return ['bold text', 'Bold']", {"bold text", "Bold"}},
      {"return [1, 2, 3]", {"1,2,3"}},
      {"return ['x', null]", {"x", ""}},
      {"return [0.5, true]", {"0.5", ""}},
      {"return [{}, [1]]", {"", ""}},
      {"return ['only']", {"only"}},
      {"return []", {""}},
      {"return {toString: function() { return 'custom' }}", {"custom"}},
      {"return 1 / 3", {"0.3333333333333333"}},
      {"return '\\uD83D\\uDE00 \\u00e9 😀'", {"\xF0\x9F\x98\x80 \xC3\xA9 \xF0\x9F\x98\x80"}},
      {"return 'x\\uD800y'", {"x\xEF\xBF\xBDy"}},
      {"try { throw new Error('inner') } catch (e) { return 'caught' }", {"caught"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    js::JsOutcome out = sandbox.evaluate(script(c.body), "f");
    // The streamed part is evaluated only when the expectation fails, so the error is not
    // dereferenced when there is none.
    EXPECT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.strings, c.expected);
  }
}

TEST(JsSandbox, ReportsTheLastException) {
  js::JsSandbox sandbox;
  struct Case {
    std::string script;
    const char* contains;
  };
  // A failure while the returned value is turned into text counts as the script's own error, as
  // the Symbol row and the throwing toString row show. A thrown value need not be an Error object.
  const Case cases[] = {
      {script("throw new TypeError('bad value')"), "TypeError: bad value"},
      {script("throw 'plain'"), "plain"},
      // The syntax error leaves no function; calling it is the last exception.
      {script("return (;"), "not callable"},
      {"var my rule = function() { return 1 }", "not callable"},
      {script("return Symbol('s')"), "TypeError"},
      {script("return {toString: function() { throw new Error('in toString') }}"), "in toString"},
      {script("return undefinedName + 1"), "ReferenceError"},
      // Global code that throws after defining the function still fails.
      {"var f = function() { return 1 }; throw new Error('after')", "after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The row declaring "my rule" asks for my, the others for f.
    js::JsOutcome out = sandbox.evaluate(c.script, c.script.rfind("var my", 0) == 0 ? "my" : "f");
    ASSERT_TRUE(out.error);
    // Only a part of the text is compared, which leaves the rest of the engine's wording free.
    EXPECT_NE(out.error->find(c.contains), std::string::npos) << *out.error;
    EXPECT_TRUE(out.strings.empty());
  }
}

TEST(JsSandbox, EveryEvaluationStartsFromPristineGlobals) {
  js::JsSandbox sandbox;
  // Each of these changes the engine's state in a way a plain property
  // reset could miss; none may be seen by the evaluation after it.
  const char* changes[] = {
      "leaked = 1; return 1",
      "String.prototype.x = 'changed'; return 1",
      "Math.random = function() { return 4 }; return 1",
      ("Object.defineProperty(Object.prototype, 'sticky', {value: 1, configurable: false}); "
       "return 1"),
      "Object.freeze(Math); Object.preventExtensions(this); return 1",
      "Array.prototype.push = null; JSON.stringify = null; return 1",
      "Object.setPrototypeOf(String.prototype, {y: 2}); return 1",
      "Error.prototype.toString = function() { return 'hooked' }; return 1",
      "throw new Error('left over')",
      "var a = []; for (;;) a.push('fill the heap ' + a.length)",
  };
  // Reports ten facts about the globals in one string, at least one for each kind of lasting
  // change above. The Math.random part also calls the function, because a replacement equals
  // itself but its result of 4 is not below 1.
  const char* probe =
      "return [typeof leaked, ''.x, Math.random === Math.random && Math.random() < 1 ? "
      "'native' : 'replaced', ({}).sticky, Object.isFrozen(Math), Object.isExtensible(this), "
      "typeof [].push, typeof JSON.stringify, ''.y, String(new Error('e'))].join(' ')";
  // join writes an undefined element as nothing, so the two string properties and sticky leave
  // only their separators. That is where the double spaces come from.
  const std::string expected = "undefined  native  false true function function  Error: e";
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    // The outcome is ignored because some changes fail on purpose: one throws and one fills the
    // heap. Only what the following evaluation sees counts.
    sandbox.evaluate(script(change), "f");
    js::JsOutcome out = sandbox.evaluate(script(probe), "f");
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.strings, Strings{expected});
  }
}

// Evaluating a bare body must give the same strings and the same error text as evaluating the full
// program around it.
TEST(JsSandbox, FunctionBodyMeansTheSameAsItsScript) {
  js::JsSandbox sandbox;
  // The rows aim at places where a body and its program could part. Some bodies close the
  // function's brace early and go on with code of their own, or comment the closing brace out.
  // Others hold braces inside strings, comments, a template or a regular expression, where they
  // close nothing. The Fact row needs its own global name to recurse: without arguments it starts
  // at 5 and gives 120. The names include built-ins, reserved words, accented letters, two words
  // and an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"Total", "return 6 * 7"},
      {"Total", ""},
      {"Fact", "var n = arguments.length ? arguments[0] : 5; return n ? n * Fact(n - 1) : 1"},
      {"Total", "return [delete Total, typeof Total, Object.keys(this).indexOf('Total') >= 0]"},
      {"Total", "return 1}; var extra = 2; Total = function() {return extra"},
      {"Total", "return 1} {"},
      {"Total", "return '}' + \"{\" + '\\'}'; /* } */ // }\n"},
      {"Total", "if (1) { return /{/.source } }; var late = 1; {"},
      {"Total", "return 10 / 4"},
      {"Total", "return [Total.name, Total.length, String(Total).length > 0]"},
      {"Total", "return `}`"},
      {"Total", "return (;"},
      {"Total", "return 1 // the brace is commented out"},
      {"Total", "'use strict'; return this === undefined"},
      {"Math", "return typeof Math.max"},
      {"undefined", "return 1"},
      {"eval", "return 2"},
      {"if", "return 3"},
      {"let", "return 4"},
      {"\xC3\xA9t\xC3\xA9", "return 5"},
      {"two words", "return 6"},
      {"", "return 7"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(std::string(name) + ": " + body);
    // Plain concatenation lets stray braces in the body take full effect, which makes this program
    // the reference for the other call.
    std::string program = std::string("var ") + name + " = function() {" + body + "}";
    js::JsOutcome whole = sandbox.evaluate(program, name);
    js::JsOutcome fast = sandbox.evaluateFunctionBody(body, name);
    EXPECT_EQ(fast.strings, whole.strings);
    // Whether an error exists is compared first, and the texts only when both are there, so
    // neither optional is read while empty.
    EXPECT_EQ(fast.error.has_value(), whole.error.has_value());
    if (fast.error && whole.error) {
      EXPECT_EQ(*fast.error, *whole.error);
    }
  }
}

TEST(JsSandbox, RandomNumbersDifferBetweenEvaluations) {
  js::JsSandbox sandbox;
  // A set drops duplicates, so its final size is the number of different values.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    js::JsOutcome out = sandbox.evaluate(script("return Math.random()"), "f");
    ASSERT_FALSE(out.error);
    seen.insert(out.strings.at(0));
  }
  // A random state that was reset along with the globals would repeat the same first number.
  // Twenty different texts rule that out.
  EXPECT_EQ(seen.size(), 20u);
}

TEST(JsSandbox, MemoryLimitEndsTheScriptNotTheHeap) {
  js::JsSandbox sandbox(8LL << 20);
  // Three ways past the 8 MB limit: many small strings that add up, one string of 100 MB, and one
  // buffer of 1e9 bytes. The last two exceed it in a single request.
  const char* hogs[] = {
      "var a = []; for (;;) a.push('xxxxxxxxxxxxxxxx' + a.length)",
      "return 'x'.repeat(100 * 1024 * 1024)",
      "return new ArrayBuffer(1e9).byteLength",
  };
  for (const char* hog : hogs) {
    SCOPED_TRACE(hog);
    js::JsOutcome out = sandbox.evaluate(script(hog), "f");
    ASSERT_TRUE(out.error);
    // The flag tells of the latest evaluation only: it is set after the hog and must be clear
    // again after the small script that follows.
    EXPECT_TRUE(sandbox.hitMemoryLimit());
    // The same sandbox has to work on after the failure, with no new one created.
    out = sandbox.evaluate(script("return 'fine'"), "f");
    EXPECT_EQ(out.strings, Strings{"fine"});
    EXPECT_FALSE(sandbox.hitMemoryLimit());
  }
  // Allocating and dropping far more than the limit in total is fine.
  js::JsOutcome out = sandbox.evaluate(
      script("var n = 0; for (var i = 0; i < 200000; i++) n += ('s' + i).repeat(20).length; "
             "return n > 0"),
      "f");
  // The loop builds about 26 million characters in all, more than three times the limit, but needs
  // one short string at a time. It passes only because dropped memory no longer counts. The
  // streamed text falls back to an empty one when there is no error.
  EXPECT_EQ(out.strings, Strings{"true"}) << out.error.value_or("");
}

TEST(JsSandbox, OffersNoWayOut) {
  // Only the language's own built-ins and Duktape's (no I/O among them).
  js::JsSandbox sandbox;
  // getOwnPropertyNames also lists properties that are not enumerable, as the built-ins are, which
  // Object.keys would leave out. Joining them gives one string, so the rule for two-element arrays
  // cannot apply.
  js::JsOutcome out =
      sandbox.evaluate(script("return Object.getOwnPropertyNames(this).sort().join(' ')"), "f");
  ASSERT_FALSE(out.error);
  // The check goes one way: a global missing from this list fails the test, while a listed name
  // that the engine lacks does not. The entry f is the test's own function.
  const std::set<std::string> allowed = {"Array",
                                         "ArrayBuffer",
                                         "Boolean",
                                         "Buffer",
                                         "CBOR",
                                         "DataView",
                                         "Date",
                                         "Duktape",
                                         "Error",
                                         "EvalError",
                                         "Float32Array",
                                         "Float64Array",
                                         "Function",
                                         "Infinity",
                                         "Int16Array",
                                         "Int32Array",
                                         "Int8Array",
                                         "JSON",
                                         "Math",
                                         "NaN",
                                         "Number",
                                         "Object",
                                         "Proxy",
                                         "RangeError",
                                         "ReferenceError",
                                         "Reflect",
                                         "RegExp",
                                         "String",
                                         "Symbol",
                                         "SyntaxError",
                                         "TextDecoder",
                                         "TextEncoder",
                                         "TypeError",
                                         "URIError",
                                         "Uint16Array",
                                         "Uint32Array",
                                         "Uint8Array",
                                         "Uint8ClampedArray",
                                         "decodeURI",
                                         "decodeURIComponent",
                                         "encodeURI",
                                         "encodeURIComponent",
                                         "escape",
                                         "eval",
                                         "f",
                                         "globalThis",
                                         "isFinite",
                                         "isNaN",
                                         "parseFloat",
                                         "parseInt",
                                         "performance",
                                         "undefined",
                                         "unescape"};
  std::string names = out.strings.at(0);
  std::size_t start = 0;
  // Splits the names at the spaces. The last name has no space after it, so its end becomes the
  // text's length, and start then moves one past that and ends the loop.
  while (start < names.size()) {
    std::size_t end = names.find(' ', start);
    if (end == std::string::npos) end = names.size();
    std::string name = names.substr(start, end - start);
    EXPECT_TRUE(allowed.count(name)) << "unexpected global " << name;
    start = end + 1;
  }
}

// The input may hold surrogates written as three bytes each, which valid UTF-8 does not allow.
TEST(JsString, ExtendedUtf8BecomesValidUtf8) {
  struct Case {
    std::string in, out;
  };
  // A pair of surrogates shrinks from six bytes to one character of four. A lone surrogate becomes
  // a single U+FFFD, while other invalid input gives one per byte, so two bad bytes give two. The
  // last row passes its length because a string built from the bare literal would end at the zero
  // byte.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},  // a surrogate pair, joined
      {"\xED\xA0\xBD", "\xEF\xBF\xBD"},                  // high surrogate alone
      {"a\xED\xB8\x80z", "a\xEF\xBF\xBDz"},              // low surrogate alone
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF\xC3", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong: one U+FFFD per byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(js::utf8FromJsString(c.in), c.out);
}

}  // namespace
