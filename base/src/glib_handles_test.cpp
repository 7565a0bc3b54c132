#include "base/glib_handles.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace larkspan {
namespace {

// Bytes whose release is counted, so a double free or a leak shows as a count other than one.
GBytes* counted_bytes(int& freed) {
  static const char kData[] = "data";
  return g_bytes_new_with_free_func(
      kData, sizeof kData, [](gpointer count) { ++*static_cast<int*>(count); }, &freed);
}

TEST(GlibHandles, FreeOnceWhateverTheMovesAndResets) {
  int freed = 0;
  {
    GBytesPtr first(counted_bytes(freed));
    GBytesPtr second = std::move(first);
    GBytesPtr third;
    third = std::move(second);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(freed, 0);
  }
  EXPECT_EQ(freed, 1);

  int replaced = 0, kept = 0;
  GBytesPtr bytes(counted_bytes(replaced));
  bytes.reset(counted_bytes(kept));
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(kept, 0);
  // Handed on: the new owner frees it, the handle does not.
  GBytes* raw = bytes.release();
  bytes.reset();
  EXPECT_EQ(kept, 0);
  g_bytes_unref(raw);
  EXPECT_EQ(kept, 1);
}

TEST(GlibHandles, AdoptedObjectsDropTheirReferenceOnce) {
  GObject* watched = nullptr;
  {
    auto object = adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
    watched = object.get();
    g_object_add_weak_pointer(watched, reinterpret_cast<gpointer*>(&watched));
    auto moved = std::move(object);
    EXPECT_NE(watched, nullptr);
  }
  EXPECT_EQ(watched, nullptr);  // finalized: the last reference went
}

TEST(GlibHandles, WeakPointersTurnNullWhenTheObjectGoes) {
  auto object = adopt(G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr)));
  auto watcher = std::make_unique<GWeakPtr<GObject>>(object.get());
  {
    GWeakPtr<GObject> dropped_first(object.get());  // unregisters itself: nothing writes to it afterwards
  }
  EXPECT_EQ(watcher->get(), object.get());
  object.reset();
  EXPECT_EQ(watcher->get(), nullptr);
  watcher.reset();
  GWeakPtr<GObject> empty(nullptr);
  EXPECT_EQ(empty.get(), nullptr);
}

TEST(GlibHandles, OutArgumentsFillTheHandleOnlyWhenTheCallSetsThem) {
  GErrorPtr error;
  GCharPtr text;
  EXPECT_FALSE(g_file_get_contents("/nonexistent/larkspan-handles", out(text), nullptr, out(error)));
  EXPECT_EQ(text, nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_NE(message_of(error).find("nonexistent"), std::string::npos);

  // A handle still holding the last error is emptied before the call, as GLib requires.
  EXPECT_TRUE(g_file_get_contents("/proc/self/cmdline", out(text), nullptr, out(error)));
  EXPECT_EQ(error, nullptr);
  EXPECT_NE(text, nullptr);
  EXPECT_EQ(message_of(error), "unknown error");
}

}  // namespace
}  // namespace larkspan
