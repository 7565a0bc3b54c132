/*
 * Builds the JavaScript that forms the page's end of the bridge: bridge_script copies a fixed text
 * and fills in the secret, the message handler's name and the OS facts. In the page, invoke writes
 * a request as text, posts it to the handler and unwraps the envelope that comes back, so its
 * promise resolves with the data or rejects with the error. Event listening and the plugin helpers
 * go through the same invoke, while dispatchEvent and closing are there to be called from outside.
 * The text also takes over window.open, link clicks that ask for another window and, on app:
 * pages, document.cookie.
 */
#include "appshell/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "appshell/bridge.hpp"

namespace appshell {

namespace {

// Placeholders: @SECRET@, @HANDLER@, @OS@ (a JSON object of the os facts).
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__LARKSPAN_INTERNALS__")) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var secret = "@SECRET@";
  var os = @OS@;
  // Captured before any page script runs. The secret only ever meets string concatenation, never an
  // object or a function the page could have replaced, so no override (JSON.stringify, a toJSON on
  // Object.prototype, a getter) can observe it.
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var call = Function.prototype.call;
  var codeAt = call.bind(String.prototype.charCodeAt);
  var sliceOf = call.bind(String.prototype.slice);
  var indexOf = call.bind(String.prototype.indexOf);
  var head = '{"s":"' + secret + '","cmd":';

  // Text cut inside a surrogate pair (an emoji split by a length limit) goes out with U+FFFD in place
  // of the lone half, as a UTF-8 encoder would write it.
  function wellFormed(text) {
    var out = "";
    var start = 0;
    for (var i = 0; i < text.length; i++) {
      var c = codeAt(text, i);
      if (c < 0xd800 || c > 0xdfff) continue;
      if (c <= 0xdbff && i + 1 < text.length) {
        var next = codeAt(text, i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          i++;
          continue;
        }
      }
      out += sliceOf(text, start, i) + "\ufffd";
      start = i + 1;
    }
    return start === 0 ? text : out + sliceOf(text, start);
  }
  function wellFormedValue(key, value) {
    return typeof value === "string" ? wellFormed(value) : value;
  }

  // JSON.stringify writes a lone surrogate half as a "\udXXX" escape, which the shell refuses; only then
  // is the slower pass that replaces them needed.
  function encode(value) {
    var text = stringify(value);
    return text !== undefined && indexOf(text, "\\ud") >= 0 ? stringify(value, wellFormedValue) : text;
  }
  // One shared reader for every reply: a call leaves as little garbage behind as it can, since the
  // collector's work lands between a reply and the next call.
  function unwrap(reply) {
    var envelope = parse(reply);
    if (envelope.ok) return envelope.data;
    throw envelope.error;
  }
  // The shell answers with a text the engine hands over as the rejection's message (it makes no script
  // values of its own); only a refusal ("forbidden", a malformed request) is not an envelope.
  var envelopeHead = '{"ok":';
  function unwrapText(error) {
    var text = error !== null && typeof error === "object" ? error.message : error;
    if (typeof text === "string" && sliceOf(text, 0, envelopeHead.length) === envelopeHead) return unwrap(text);
    throw error;
  }

  function invoke(cmd, args) {
    var body;
    try {
      var payload = encode(args === undefined ? {} : args);
      body = head + stringify(wellFormed(toText(cmd))) + (payload === undefined ? "" : ',"args":' + payload) + "}";
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(body).then(unwrap, unwrapText);
  }

  var listeners = new Map();  // event name -> Map(id -> handler)
  var unheard = [];  // events marked to wait for their first listener in this document
  function dispatchEvent(event, payload, keepUntilHeard) {
    var forEvent = listeners.get(event);
    if (!forEvent || forEvent.size === 0) {
      if (keepUntilHeard === true && unheard.length < 16) unheard.push({ event: String(event), payload: payload });
      return;
    }
    Array.from(forEvent.entries()).forEach(function (entry) {
      try {
        entry[1]({ event: event, id: entry[0], payload: payload });
      } catch (error) {
        console.error(error);
      }
    });
  }
  function unlisten(event, id) {
    var forEvent = listeners.get(event);
    if (forEvent) forEvent.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(function () {});
  }
  function listen(event, handler) {
    return invoke("plugin:event|listen", { event: event }).then(function (id) {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, handler);
      var waiting = unheard.filter(function (e) { return e.event === event; });
      unheard = unheard.filter(function (e) { return e.event !== event; });
      waiting.forEach(function (e) { dispatchEvent(e.event, e.payload); });
      return function () { return unlisten(event, id); };
    });
  }
  function once(event, handler) {
    var stop = null;
    return listen(event, function (message) {
      if (stop) stop();
      handler(message);
    }).then(function (unlistenFn) { stop = unlistenFn; return unlistenFn; });
  }

  // What the page must finish before its window closes or the program quits (end a session, release a
  // device). The shell runs these through closing() and waits a bounded moment for them to settle.
  var closeHandlers = new Set();
  function beforeClose(handler) {
    if (typeof handler !== "function") throw new TypeError("beforeClose needs a function");
    var entry = { run: handler };
    closeHandlers.add(entry);
    return function () { closeHandlers.delete(entry); };
  }
  function closing() {
    var running = Array.from(closeHandlers, function (entry) {
      try {
        return Promise.resolve(entry.run());
      } catch (error) {
        return Promise.reject(error);
      }
    });
    return Promise.allSettled(running).then(function (results) {
      results.forEach(function (r) { if (r.status === "rejected") console.error(r.reason); });
      return true;
    });
  }

  var internals = Object.freeze({ invoke: invoke, dispatchEvent: dispatchEvent, closing: closing });
  var api = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({
      listen: listen,
      once: once,
      unlisten: unlisten,
      emit: function (event, payload) { return invoke("plugin:event|emit", { event: event, payload: payload }); },
      emitTo: function (target, event, payload) {
        return invoke("plugin:event|emit_to", { target: target, event: event, payload: payload });
      }
    }),
    os: Object.freeze({
      platform: function () { return os.platform; },
      type: function () { return os.type; },
      family: function () { return os.family; },
      arch: function () { return os.arch; },
      version: function () { return os.version; },
      exeExtension: function () { return os.exe_extension; },
      eol: function () { return "\n"; },
      locale: function () { return invoke("plugin:os|locale"); },
      hostname: function () { return invoke("plugin:os|hostname"); }
    }),
    window: Object.freeze({ beforeClose: beforeClose }),
    app: Object.freeze({
      getName: function () { return invoke("plugin:app|name"); },
      getVersion: function () { return invoke("plugin:app|version"); },
      getIdentifier: function () { return invoke("plugin:app|identifier"); },
      getShellVersion: function () { return invoke("plugin:app|shell_version"); }
    }),
    opener: Object.freeze({
      openUrl: function (url) { return invoke("plugin:opener|open_url", { url: url }); }
    }),
    notification: Object.freeze({
      isPermissionGranted: function () { return invoke("plugin:notification|is_permission_granted"); },
      requestPermission: function () { return invoke("plugin:notification|request_permission"); },
      sendNotification: function (options) {
        return invoke("plugin:notification|notify", { options: typeof options === "string" ? { title: options } : options });
      }
    }),
    deepLink: Object.freeze({
      getCurrent: function () { return invoke("plugin:deep-link|get_current"); },
      onOpenUrl: function (handler) {
        return listen("deep-link://new-url", function (message) { handler(message.payload); });
      }
    })
  });
  var fixed = { configurable: false, enumerable: false, writable: false };
  Object.defineProperty(window, "__LARKSPAN_INTERNALS__", Object.assign({ value: internals }, fixed));
  Object.defineProperty(window, "__LARKSPAN__", Object.assign({ value: api }, fixed));
  Object.defineProperty(window, "__LARKSPAN_SHELL__", Object.assign({ value: true }, fixed));

  // This window's own pages open in this window by this (top) document's own hand, so the shell refuses
  // every new-window request for them: such a request comes from a frame inside the page, which may
  // not steer the window.
  var nativeOpen = window.open;
  var sameWindow = { _self: true, _top: true, _parent: true };
  function ownPage(href) {
    try {
      var to = new URL(String(href), location.href);
      return to.protocol === location.protocol && to.host === location.host ? to.href : null;
    } catch (error) {
      return null;
    }
  }
  window.open = function (url, target) {
    var own = url === undefined || url === "" ? null : ownPage(url);
    if (own && !sameWindow[String(target || "").toLowerCase()]) {
      location.assign(own);
      return null;
    }
    return nativeOpen.apply(window, arguments);
  };
  // A link click that asks for another window (a target of its own, Ctrl, Shift or Meta held, or the
  // middle button, which only fires auxclick) loads one of our pages here, as it always did.
  function ownLinkHere(event) {
    if (event.defaultPrevented || event.button > 1) return;
    var link = event.target && event.target.closest ? event.target.closest("a[href]") : null;
    if (!link) return;
    var target = (link.getAttribute("target") || "").toLowerCase();
    var elsewhere = event.button === 1 || event.ctrlKey || event.shiftKey || event.metaKey ||
      (target !== "" && !sameWindow[target]);
    var own = elsewhere ? ownPage(link.href) : null;
    if (!own) return;
    event.preventDefault();
    location.assign(own);
  }
  window.addEventListener("click", ownLinkHere);
  window.addEventListener("auxclick", ownLinkHere);

  if (location.protocol !== "app:") return;
  // A cookie jar for the app origin: name=value pairs for path "/", with max-age and expires.
  // Cookies with an expiry live in local storage, session cookies in session storage.
  var JAR_KEY = "larkspan:cookie-jar";
  function load(store) {
    try {
      var jar = JSON.parse(store.getItem(JAR_KEY) || "{}");
      return jar && typeof jar === "object" && !Array.isArray(jar) ? jar : {};
    } catch (error) {
      return {};
    }
  }
  function save(store, jar) {
    try { store.setItem(JAR_KEY, JSON.stringify(jar)); } catch (error) {}
  }
  function live() {
    var now = Date.now();
    var lasting = load(localStorage);
    var expired = Object.keys(lasting).filter(function (name) { return !(lasting[name].e > now); });
    if (expired.length) {
      expired.forEach(function (name) { delete lasting[name]; });
      save(localStorage, lasting);
    }
    return { lasting: lasting, session: load(sessionStorage) };
  }
  function cookieText() {
    var jars = live();
    var merged = Object.assign({}, jars.session);
    Object.keys(jars.lasting).forEach(function (name) { merged[name] = jars.lasting[name]; });
    return Object.keys(merged).map(function (name) {
      return name === "" ? merged[name].v : name + "=" + merged[name].v;
    }).join("; ");
  }
  function setCookie(text) {
    var parts = String(text).split(";");
    var pair = parts.shift();
    var eq = pair.indexOf("=");
    var name = eq < 0 ? "" : pair.slice(0, eq).trim();
    var value = (eq < 0 ? pair : pair.slice(eq + 1)).trim();
    var expires = null;
    var maxAge = null;
    parts.forEach(function (attribute) {
      var at = attribute.indexOf("=");
      var key = (at < 0 ? attribute : attribute.slice(0, at)).trim().toLowerCase();
      var val = at < 0 ? "" : attribute.slice(at + 1).trim();
      if (key === "max-age" && /^-?\d+$/.test(val)) maxAge = parseInt(val, 10);
      if (key === "expires") {
        var when = Date.parse(val);
        if (!isNaN(when)) expires = when;
      }
    });
    if (maxAge !== null) expires = Date.now() + maxAge * 1000;
    var jars = live();
    delete jars.lasting[name];
    delete jars.session[name];
    if (expires === null) {
      jars.session[name] = { v: value };
    } else if (expires > Date.now()) {
      jars.lasting[name] = { v: value, e: expires };
    }
    save(localStorage, jars.lasting);
    save(sessionStorage, jars.session);
  }
  Object.defineProperty(document, "cookie", { configurable: true, get: cookieText, set: setCookie });
})();
)JS";

// Replaces each occurrence in place, from left to right. The search text must not be empty,
// because an empty one matches at any position and the loop would not end. Neither view may point
// into the string being changed, since a replacement can move its buffer and leave the view
// dangling for the next round.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a value that contains the placeholder is not
  // expanded again. With "a@OS@b@OS@" and "{}", the first match at 1 gives "a{}b@OS@", the search
  // resumes at 3, finds the second match at 4 and ends with "a{}b{}".
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

// The result is one self-calling function, so it can be run as it stands. It leaves the page
// untouched in a frame, in a document that already has the internals, and where the message
// handler is not registered. A second run in the same document therefore changes nothing: the
// first secret and the listeners stay in use, and a new secret takes effect only in a new
// document.
std::string bridge_script(std::string_view secret, const OsFacts& facts) {
  // The braces make an object only because each element is a pair that starts with a string;
  // otherwise the library would build an array and os.platform in the script would be undefined.
  // The keys must match the names the script reads, such as exe_extension behind
  // os.exeExtension().
  nlohmann::json os = {{"platform", facts.platform}, {"type", facts.type},
                       {"family", facts.family},     {"arch", facts.arch},
                       {"version", facts.version},   {"exe_extension", facts.exe_extension}};
  // A fresh copy for each call, as the template is constant. Whoever sends events into the page
  // must know two rules of this text. An event without a listener is dropped unless keepUntilHeard
  // is true, and at most 16 such events wait, counted over all names. A handler is registered only
  // once the shell has answered the listen command with an id; the waiting events of that name are
  // then delivered to it in the order they came.
  std::string script(kScript);
  // The value lands inside a quoted string without escaping, so a quote or backslash in it would
  // break the script. The page then sends {"s":"<secret>","cmd":"name","args":{}}, and
  // parse_bridge_request compares the characters right after the opening {"s":" with its own
  // secret. Both sides must be given the same secret, and the "s" member must stay first and
  // without spaces, or the request is refused as forbidden.
  replace_all(script, "@SECRET@", secret);  // hex only
  // Has to be the name under which the shell registers its WebKit message handler. If they differ,
  // the script finds no channel and returns before it defines anything, so the page sees no bridge
  // at all and not one whose calls fail.
  replace_all(script, "@HANDLER@", kBridgeHandlerName);
  replace_all(script, "@OS@", os.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
  // On app: pages the finished script also answers document.cookie from web storage. Setting "a=1;
  // max-age=60" keeps the value "1" in local storage with an expiry 60000 ms from now, and max-age
  // wins when expires is given too. "a=; max-age=0" removes the cookie: the old entry is deleted
  // first, and the new expiry is not later than now, so nothing is stored. Under other schemes,
  // such as the http development origins, the script returns before this part and document.cookie
  // stays the browser's own.
  return script;
}

}  // namespace appshell
