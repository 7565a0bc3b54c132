// Owners for memory handed out by GLib and the libraries built on it (GIO, GTK, WebKit): each handle
// frees its pointer once, with the call its kind needs, and a moved-from handle frees nothing.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace larkspan {

// Frees through `Free`, one of GLib's release calls (g_free, g_object_unref, g_bytes_unref, ...).
template <auto Free>
struct GFree {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};

// Any kind not named below: `GHandle<WebKitUserScript, webkit_user_script_unref>`.
template <class T, auto Free>
using GHandle = std::unique_ptr<T, GFree<Free>>;

template <class T>
using GObjectPtr = GHandle<T, g_object_unref>;
using GErrorPtr = GHandle<GError, g_error_free>;
using GBytesPtr = GHandle<GBytes, g_bytes_unref>;
using GCharPtr = GHandle<char, g_free>;
using GUriPtr = GHandle<GUri, g_uri_unref>;
using GVariantPtr = GHandle<GVariant, g_variant_unref>;

// Takes over a reference the caller owns (a call's "transfer full" result): `auto p = adopt(g_..._new())`.
template <class T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}

// A GObject seen without a reference: null once the object is finalized. GLib writes to it by address,
// so it is neither copied nor moved; as GLib's weak pointers, it does not guard against the object being
// finalized by another thread while it is read.
template <class T>
class GWeakPtr {
 public:
  explicit GWeakPtr(T* object) : m_object(object) {
    if (m_object) g_object_add_weak_pointer(G_OBJECT(m_object), reinterpret_cast<gpointer*>(&m_object));
  }
  ~GWeakPtr() {
    if (m_object) g_object_remove_weak_pointer(G_OBJECT(m_object), reinterpret_cast<gpointer*>(&m_object));
  }
  GWeakPtr(const GWeakPtr&) = delete;
  GWeakPtr& operator=(const GWeakPtr&) = delete;
  T* get() const { return m_object; }

 private:
  T* m_object;
};

// Lets a handle receive a pointer through a `T**` out-argument, as `g_file_get_contents(..., out(error))`.
// The handle is emptied before the call (GLib wants `*error` to be null) and takes what the call left
// there when the full expression ends, so it is filled once the statement holding the call is done.
template <class Handle>
class OutArg {
 public:
  using Pointer = typename Handle::pointer;
  explicit OutArg(Handle& handle) : m_handle(handle) { m_handle.reset(); }
  ~OutArg() { m_handle.reset(m_raw); }
  OutArg(const OutArg&) = delete;
  OutArg& operator=(const OutArg&) = delete;
  operator Pointer*() && { return &m_raw; }

 private:
  Handle& m_handle;
  Pointer m_raw = nullptr;
};

template <class T, class D>
OutArg<std::unique_ptr<T, D>> out(std::unique_ptr<T, D>& handle) {
  return OutArg<std::unique_ptr<T, D>>(handle);
}

// The message of a failed call's error; a call that failed without one says so.
inline std::string message_of(const GErrorPtr& error) { return error ? error->message : "unknown error"; }

}  // namespace larkspan
