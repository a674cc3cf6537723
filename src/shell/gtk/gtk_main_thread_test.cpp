#include "src/shell/gtk/gtk_main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vimo::shell {
namespace {

// Runs the default main context until `done` holds (or a bounded number of rounds).
template <class Done>
void iterate_until(Done done) {
  for (int i = 0; i < 100000 && !done(); ++i) g_main_context_iteration(nullptr, FALSE);
}

TEST(GtkMainThreadTest, RunsPostsLaterAndInOrderOnTheLoopThread) {
  GtkMainThread main_thread;
  std::vector<int> ran;
  main_thread.post([&] {
    EXPECT_TRUE(main_thread.is_current());
    ran.push_back(1);
    // A post from the main thread runs after the current closure, not inside it.
    main_thread.post([&] { ran.push_back(3); });
    ran.push_back(2);
  });
  EXPECT_TRUE(ran.empty());
  std::thread other([&] {
    EXPECT_FALSE(main_thread.is_current());
    main_thread.post([&] { ran.push_back(4); });
  });
  other.join();
  iterate_until([&] { return ran.size() == 4; });
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 4, 3}));
}

TEST(GtkMainThreadTest, DropsClosuresOnceClosed) {
  bool ran = false;
  {
    GtkMainThread main_thread;
    main_thread.post([&] { ran = true; });
    main_thread.close();
    main_thread.post([&] { ran = true; });
  }
  // The queued closures outlive the object and are dropped when their turn comes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vimo::shell
