// Hooks for measurement and headless runs, all off unless their environment
// variable is set:
//   MORVALEQ_EXIT_AFTER_FIRST_FRAME=1   print "first frame" and quit once the
//                                       root view has been drawn
//   MORVALEQ_EXIT_AFTER_HOME_ROUTE=1    print "first frame" at the first frame,
//                                       "home route" once a drawn frame shows
//                                       the home page, and quit
//   MORVALEQ_SCREENSHOT_DIR=<dir>       save window screenshots there at the
//   MORVALEQ_SCREENSHOT_TIMES=<ms,...>  given times after the root view is
//                                       attached (default 2000) and print
//                                       each path
//   MORVALEQ_QUIT_AFTER_SCREENSHOTS=1   quit after the last screenshot
//   MORVALEQ_PRESS_ITEM=<name>[@<ms>][,<name>[@<ms>]...]
//                                       press the first visible item of each
//                                       object name in turn, once it shows and
//                                       not before <ms> after the root view is
//                                       attached (a headless run gets past a
//                                       dialog, or walks through pages)
#pragma once

namespace morvaleq::host {

class MainWindow;
void installDevHooks(MainWindow& window);

}  // namespace morvaleq::host
