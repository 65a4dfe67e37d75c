// What the top-sites and FAQ pages share: their feed's load with the busy
// state it shows, the "more" button behind a remote link that must be one the
// platform can open, and the page's localizer, whose changes rebuild the page.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace morvaleq {

class Localizer;
struct ScreenContext;

class FeedPage : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
  Q_PROPERTY(bool showMore READ showMore NOTIFY changed)

 public:
  struct Feed {
    // Loads the feed into the localizer when due; `force` loads unless a load runs.
    QCoro::Task<void> (*refresh)(Localizer*, bool force);
    const char* moreLinkKey;   // remote value of the "more" address
    const char* moreLabelKey;  // the button's text; an empty one hides it
    const char* moreEvent;     // analytics event of the "more" link
  };

  // Starts the load (not forced) and the "more" check.
  FeedPage(ScreenContext* context, Feed feed, QObject* parent = nullptr);

  bool loaded() const { return loaded_; }
  bool showMore() const;

  Q_INVOKABLE void openMore();
  // Loads again even when the feed was loaded moments before.
  Q_INVOKABLE void refresh();

 signals:
  void changed();

 protected:
  Localizer* localizer() const;
  // The localizer changed or the page asks to be drawn again.
  virtual void rebuild() { emit changed(); }

  ScreenContext* context_;

 private:
  QCoro::Task<void> load(bool force);
  QCoro::Task<void> checkMore();

  Feed feed_;
  bool loaded_ = false;
  bool moreAllowed_ = false;
};

}  // namespace morvaleq
