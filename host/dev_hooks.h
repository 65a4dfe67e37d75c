// Hooks for measurement and headless runs, all off unless their environment
// variable is set:
//   MORVALEQ_EXIT_AFTER_FIRST_FRAME=1   print "first frame" and quit once the
//                                       root view has been drawn
//   MORVALEQ_EXIT_AFTER_HOME_ROUTE=1    print "first frame" at the first frame,
//                                       "home route" once a drawn frame shows
//                                       the home page, and quit
//   MORVALEQ_WINDOW_COMMANDS=1          the same without quitting; lines on
//                                       standard input act on the window:
//                                       "hide", "minimize", "show"
//   MORVALEQ_SCREENSHOT_DIR=<dir>       save window screenshots there at the
//   MORVALEQ_SCREENSHOT_TIMES=<ms,...>  given times after the root view is
//                                       attached (default 2000) and print
//                                       each path
//   MORVALEQ_QUIT_AFTER_SCREENSHOTS=1   quit after the last screenshot
//   MORVALEQ_PRESS_ITEM=<step>[,<step>...]
//                                       steps, one after another (a headless
//                                       run gets past a dialog, or along a
//                                       road): <name>[@<ms>] presses the first
//                                       visible item of that object name once
//                                       it shows, not before <ms> after the
//                                       previous step (the first: after the
//                                       root view is attached); <name>=<text>
//                                       types the text into it; a name ending
//                                       in "*" matches by its beginning. With
//                                       a screenshot folder, the window is
//                                       saved before each step and 3 seconds
//                                       after the last, and quitting after the
//                                       screenshots waits for the steps
#pragma once

namespace morvaleq::host {

class MainWindow;
void installDevHooks(MainWindow& window);

}  // namespace morvaleq::host
