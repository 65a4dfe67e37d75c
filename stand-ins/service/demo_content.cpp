// The demo data's contents: what the stand-in starts with.
#include "stand-ins/service/demo_data.h"

namespace morvaleq::standin {

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
// Because kHourMs is a qint64, every product with kDayMs is computed in 64 bits. The data needs
// that: 200 * kDayMs is 17,280,000,000, far beyond a 32-bit int.
constexpr qint64 kDayMs = 24 * kHourMs;
// A double, so 1200 * kGigabyte cannot overflow an int, and the -1 that some plans and orders pass
// as their flow fits the same parameter. The byte counts used here stay below 2^53 and are
// therefore exact.
constexpr double kGigabyte = 1024.0 * 1024 * 1024;

// Returns serialized text, not an object. Placed in another JSON value it becomes a string holding
// JSON, so a reader has to parse twice to reach "en" or "cn".
std::string names(const char* en, const char* cn) { return ordered_json{{"en", en}, {"cn", cn}}.dump(); }

// A plan as "price" sends it: numbers as texts, "name", "price" and "desc" as JSON texts.
ordered_json plan(const char* id, const char* pid, const char* type, const char* method, const char* en,
                  const char* cn, qint64 minutes, ordered_json price, double flow, int link, int weight,
                  const char* storeId) {
  // Kept as an object until the end so that the store id can still be added. With a null storeId,
  // as the two "point" plans pass, the "morvaleq" key is absent instead of being null.
  ordered_json desc{{"en", "Includes every location of its kind."}, {"cn", "包含同类所有节点。"}};
  if (storeId) desc["morvaleq"] = ordered_json::array({storeId});
  // The flow is cast to qint64 before it becomes text, because std::to_string of a double appends
  // six decimals. Plan 1 thus sends "107374182400" as flow and "43200" as time, and an unmetered
  // -1 sends "-1".
  return ordered_json{
      {"id", id},
      {"pid", pid},
      {"type", type},
      {"method", method},
      {"name", names(en, cn)},
      {"weight", std::to_string(weight)},
      {"price", price.dump()},
      {"time", std::to_string(minutes)},
      {"flow", std::to_string(qint64(flow))},
      {"link", std::to_string(link)},
      {"desc", desc.dump()},
  };
}

// Within a type, the "buy" plans carry at most one "recommended" and one "popular" mark, and
// weights restart at 10 for each type; the "point" plans share one run of weights. The pids are
// referred to again by the vouchers in makeDemoData, so changing one here means changing it there.
ordered_json demoPlans() {
  // In minutes, the unit of both the minutes argument and "time_display": 30 days are 43200. The
  // two may differ on purpose of the data: plan 2 has 93 days as its time but 90 for display, plan
  // 5 has 380 against 365.
  constexpr qint64 kMonth = 30 * 1440;
  return ordered_json::array({
      plan("1", "101", "regular", "buy", "Regular · 1 month", "普通会员 · 1个月", kMonth,
           {{"rmb", 2500},
            {"rmb_display", 3000},
            {"usd", 399},
            {"time_display", kMonth},
            {"recommended", true}},
           100 * kGigabyte, 2, 10, "com.morvaleq.mac.regular.1m"),
      plan("2", "102", "regular", "buy", "Regular · 3 months", "普通会员 · 3个月", 93 * 1440,
           {{"rmb", 6800},
            {"rmb_display", 7500},
            {"usd", 999},
            {"time_display", 90 * 1440},
            {"popular", true}},
           300 * kGigabyte, 2, 20, "com.morvaleq.mac.regular.3m"),
      plan("3", "103", "regular", "buy", "Regular · 12 months", "普通会员 · 12个月", 365 * 1440,
           {{"rmb", 22800}, {"rmb_display", 30000}, {"usd", 3499}, {"time_display", 365 * 1440}},
           1200 * kGigabyte, 3, 30, "com.morvaleq.mac.regular.12m"),
      plan("4", "201", "vip", "buy", "VIP · 1 month", "高级会员 · 1个月", kMonth,
           {{"rmb", 4500}, {"usd", 699}, {"time_display", kMonth}, {"recommended", true}}, -1, 3, 10,
           "com.morvaleq.mac.vip.1m"),
      plan("5", "202", "vip", "buy", "VIP · 12 months", "高级会员 · 12个月", 380 * 1440,
           {{"rmb", 39800},
            {"rmb_display", 54000},
            {"usd", 5999},
            {"time_display", 365 * 1440},
            {"popular", true}},
           -1, 5, 20, "com.morvaleq.mac.vip.12m"),
      plan("6", "301", "regular", "point", "Regular · 7 days", "普通会员 · 7天", 7 * 1440,
           {{"points", 1000}, {"time_display", 7 * 1440}}, 20 * kGigabyte, 1, 10, nullptr),
      plan("7", "302", "vip", "point", "VIP · 30 days", "高级会员 · 30天", kMonth,
           {{"points", 5000}, {"time_display", kMonth}}, -1, 1, 20, nullptr),
  });
}

// Holds just what differs between nodes; node() derives the rest. The lists below fill it by
// position, and the last two members are both bool, so swapping them compiles silently: "false,
// true" means no IPv6 and disabled.
struct NodeSpec {
  const char* id;
  const char* region;
  const char* provider;
  // Feeds the name, both addresses, max_online and ms. It is used as the last part of an IPv4
  // address, so it has to stay within 255, and it is unique over all groups (11 to 14, 21 to 23,
  // 31 to 38, 41 to 46) so that no two nodes share an address.
  int number;
  bool ipv6;
  bool disabled;
};

ordered_json node(const NodeSpec& spec, const char* city) {
  const std::string number = std::to_string(spec.number);
  const std::string ip = "198.51.100." + number;
  return ordered_json{
      {"id", spec.id},
      {"name", std::string(city) + " " + number},
      {"host", std::string(spec.id) + ".nodes.morvaleq.example"},
      {"ip", ip},
      {"status_ip", spec.number % 3 == 0 ? std::string() : "10.8.0." + number},
      {"port", "443"},
      {"region", spec.region},
      {"provider", spec.provider},
      {"max_online", std::to_string(100 + spec.number * 10)},
      {"ipv6_enable", spec.ipv6 ? "true" : "false"},
      {"disable", spec.disabled},
      {"ms", 20 + spec.number},
  };
}

// Used for node names and for the region info, so both show the same city for a code.
const char* cityOf(const char* region) {
  static const std::pair<const char*, const char*> kCities[] = {
      {"us_sjc", "San Jose"},  {"us_nyc", "New York"}, {"jp_tyo", "Tokyo"}, {"sg", "Singapore"},
      {"de_fra", "Frankfurt"}, {"gb_lon", "London"},   {"hk", "Hong Kong"}, {"tw", "Taipei"},
  };
  // One side is made a std::string so that the characters are compared; two const char* would
  // compare addresses, and equal literals need not share one.
  for (const auto& [code, city] : kCities)
    if (std::string(code) == region) return city;
  // An unlisted code comes back as its own city, so a node of a new region would be titled with
  // its code and number. The pointer is the caller's own, valid only as long as the caller's text
  // is.
  return region;
}

ordered_json nodeList(std::initializer_list<NodeSpec> specs) {
  // Starting from an explicit array makes an empty group come out as [] and not as null.
  ordered_json list = ordered_json::array();
  for (const NodeSpec& spec : specs) list.push_back(node(spec, cityOf(spec.region)));
  return list;
}

// Each group has exactly one disabled node, and IPv6 appears only in "regular" and "vip". A region
// code used here also needs its entry in cityOf, demoRegionNames and demoRegionInfo, which are
// separate tables that nothing keeps in step.
ordered_json demoNodes() {
  return ordered_json{
      {"free", nodeList({{"f-us-sjc-1", "us_sjc", "aurora", 11, false, false},
                         {"f-us-sjc-2", "us_sjc", "borealis", 12, false, true},
                         {"f-jp-tyo-1", "jp_tyo", "aurora", 13, false, false},
                         {"f-sg-1", "sg", "cirrus", 14, false, false}})},
      {"free_signup", nodeList({{"s-us-nyc-1", "us_nyc", "borealis", 21, false, false},
                                {"s-sg-1", "sg", "cirrus", 22, false, false},
                                {"s-de-fra-1", "de_fra", "aurora", 23, false, true}})},
      {"regular", nodeList({{"r-us-sjc-1", "us_sjc", "aurora", 31, true, false},
                            {"r-us-nyc-1", "us_nyc", "borealis", 32, false, false},
                            {"r-jp-tyo-1", "jp_tyo", "aurora", 33, true, false},
                            {"r-jp-tyo-2", "jp_tyo", "cirrus", 34, false, false},
                            {"r-sg-1", "sg", "cirrus", 35, false, false},
                            {"r-de-fra-1", "de_fra", "borealis", 36, true, false},
                            {"r-gb-lon-1", "gb_lon", "aurora", 37, false, true},
                            {"r-gb-lon-2", "gb_lon", "borealis", 38, false, false}})},
      {"vip", nodeList({{"v-us-sjc-1", "us_sjc", "aurora", 41, true, false},
                        {"v-jp-tyo-1", "jp_tyo", "cirrus", 42, true, false},
                        {"v-hk-1", "hk", "borealis", 43, true, false},
                        {"v-hk-2", "hk", "aurora", 44, false, true},
                        {"v-tw-1", "tw", "cirrus", 45, true, false},
                        {"v-gb-lon-1", "gb_lon", "aurora", 46, true, false}})},
  };
}

// Names of every region and of every country key that groups regions ("us"
// for "us_sjc" and "us_nyc"), as the node tree titles its groups.
ordered_json demoRegionNames() {
  // Both languages carry the same twelve keys. "sg", "hk" and "tw" have no city suffix, so one
  // entry serves as region and as country key. Chinese is "zh_hans" with an underscore here and in
  // demoTranslations, but "zh-hans" in demoFeeds and "cn" in plan and order names.
  return ordered_json{
      {"en",
       {{"us", "United States"},
        {"jp", "Japan"},
        {"de", "Germany"},
        {"gb", "United Kingdom"},
        {"us_sjc", "US · San Jose"},
        {"us_nyc", "US · New York"},
        {"jp_tyo", "Japan · Tokyo"},
        {"sg", "Singapore"},
        {"de_fra", "Germany · Frankfurt"},
        {"gb_lon", "UK · London"},
        {"hk", "Hong Kong"},
        {"tw", "Taiwan"}}},
      {"zh_hans",
       {{"us", "美国"},
        {"jp", "日本"},
        {"de", "德国"},
        {"gb", "英国"},
        {"us_sjc", "美国 · 圣何塞"},
        {"us_nyc", "美国 · 纽约"},
        {"jp_tyo", "日本 · 东京"},
        {"sg", "新加坡"},
        {"de_fra", "德国 · 法兰克福"},
        {"gb_lon", "英国 · 伦敦"},
        {"hk", "香港"},
        {"tw", "台湾"}}},
  };
}

ordered_json demoRegionInfo() {
  ordered_json info = ordered_json::object();
  int weight = 10;
  // The order of this list sets the weights: "hk" gets "10", "jp_tyo" "20" and so on to "80" for
  // "de_fra". A region inserted in the middle shifts all that follow it.
  for (const char* region : {"hk", "jp_tyo", "sg", "tw", "us_sjc", "us_nyc", "gb_lon", "de_fra"}) {
    info[region] = {{"weight", std::to_string(weight)}, {"city", cityOf(region)}};
    weight += 10;
  }
  return info;
}

ordered_json demoTranslations() {
  return ordered_json{
      {"en",
       {{"nodes_title", "Locations"},
        {"store_title", "Plans"},
        {"check_in", "Check in"},
        {"faq_title", "Help & FAQ"}}},
      {"zh_hans",
       {{"nodes_title", "节点"}, {"store_title", "套餐"}, {"check_in", "签到"}, {"faq_title", "帮助中心"}}},
  };
}

// Filled by position in kEnglish and kChinese, so a new member must go to the same place in both.
// A missing initializer still compiles and leaves a null pointer, which the feed builders would
// then turn into a string, and that is undefined behaviour.
struct FeedTexts {
  const char* vipTitle;
  const char* vipBody;
  const char* offerTitle;
  const char* welcomeTitle;
  const char* adminTitle;
  const char* adminBody;
  const char* connectTitle;
  // The index ties each title to the row of kSites in topSitesFeed; reordering one without the
  // other puts a title on the wrong logo and links.
  const char* sites[6];
  const char* categories[2];
  // questions[i] belongs to answers[i], and faqFeed also picks category, links and app content by
  // this index.
  const char* questions[5];
  const char* answers[5];
  const char* storeButton;
  const char* contactButton;
};

// Neighbouring literals without a comma between them join into one: the last answer is written as
// two pieces but counts as a single entry of the five.
const FeedTexts kEnglish{
    "Go VIP",
    "<p>Unlimited data on every <a href=\"/store\">VIP location</a>.</p>",
    "Summer offer",
    "Welcome to Morvaleq",
    "Operator notice",
    "<p>Staging nodes are listed with the disabled ones.</p>",
    "Connected",
    {"News", "Video", "Mail", "Maps", "Music", "Wiki"},
    {"Getting started", "Plans and payment"},
    {"How do I connect?", "Why can I not reach a location?", "How many devices can I use?",
     "How do I redeem a voucher?", "My payment did not arrive"},
    {"<p>Pick a location and press the connect button.</p>",
     "<p>Free accounts reach the free locations only; <a href=\"/store\">upgrade</a> for more.</p>",
     "<p>Each plan names its devices; unbind one under <b>Settings</b> to free a place.</p>",
     "<p>Open <b>Redeem</b> from the menu and enter the code.</p>",
     "<p>Payments can take a few minutes. <a href=\"internal:contact\">Contact us</a> if it does not "
     "show.</p>"},
    "Open the store",
    "Contact us",
};

const FeedTexts kChinese{
    "升级高级会员",
    "<p>所有<a href=\"/store\">高级节点</a>不限流量。</p>",
    "夏日优惠",
    "欢迎使用 Morvaleq",
    "运营通知",
    "<p>测试节点与停用节点一同列出。</p>",
    "已连接",
    {"新闻", "视频", "邮箱", "地图", "音乐", "百科"},
    {"入门", "套餐与支付"},
    {"如何连接？", "为什么无法连接某个节点？", "可以使用几台设备？", "如何兑换兑换码？", "付款后没有到账"},
    {"<p>选择一个节点，然后点击连接按钮。</p>",
     "<p>免费账户只能使用免费节点，<a href=\"/store\">升级</a>可使用更多节点。</p>",
     "<p>每个套餐标明设备数；在<b>设置</b>中解绑一台设备即可腾出位置。</p>",
     "<p>在菜单中打开<b>兑换</b>并输入兑换码。</p>",
     "<p>付款可能需要几分钟到账。如仍未到账，请<a href=\"internal:contact\">联系我们</a>。</p>"},
    "打开商店",
    "联系我们",
};

// The entries vary in which keys they have, so a reader must cope with absent ones: the offer has
// no body, and several have no field_behavior or field_frequency. Several values in one field are
// joined with "|", as in "home_footer|top_sites_header". Only the texts depend on the language;
// targets, regions and media are the same for both.
ordered_json adsFeed(const FeedTexts& t) {
  return ordered_json::array({
      {{"title", t.vipTitle},
       {"body", t.vipBody},
       {"field_type", "text"},
       {"field_link", "#store"},
       {"field_region", "home_footer"},
       {"field_target", "anonymous|guest|new|free|free_purchased"},
       {"field_behavior", "anchor"},
       {"field_frequency", "2"},
       {"field_display_time", "8"}},
      {{"title", t.offerTitle},
       {"field_type", "image"},
       {"field_remote_media", "/media/banner-offer.png"},
       {"field_link", "internal:offers/summer"},
       {"field_region", "home_footer|top_sites_header"},
       {"field_target", "free|free_purchased|regular|vip"},
       {"field_frequency", "1"},
       {"field_display_time", "6"}},
      {{"title", t.welcomeTitle},
       {"field_type", "image_media"},
       {"field_remote_media", "/media/welcome.png"},
       {"field_link", "#login"},
       {"field_region", "launch|login|signup"},
       {"field_target", "anonymous|guest|new"},
       {"field_behavior", "dialog_float"},
       {"field_display_time", "3"},
       {"field_auto_dismiss_time", "5"}},
      {{"title", t.connectTitle},
       {"field_type", "image_media"},
       {"field_remote_media", "/media/connected.png"},
       {"field_region", "connect|checkin|redeem_point|guest"},
       {"field_target", "guest|new|free|free_purchased|regular|vip"},
       {"field_behavior", "dialog_fullscreen|cover"},
       {"field_auto_dismiss_time", "4"}},
      {{"title", t.adminTitle},
       {"body", t.adminBody},
       {"field_type", "text"},
       {"field_region", "home_footer"},
       {"field_target", "admin|free|free_purchased|regular|vip"},
       {"field_frequency", "1"}},
      // Never shown in this build: its channel is excluded, or the app is another.
      {{"title", "Partner offer"},
       {"field_type", "image"},
       {"field_remote_media", "/media/banner-offer.png"},
       {"field_region", "home_footer"},
       {"field_target", "anonymous|guest|new|free|free_purchased|regular|vip"},
       {"field_exclude_channels", "Morvaleq|mvqpartner"}},
      {{"title", "Other app"},
       {"field_type", "text"},
       {"body", "<p>Not for this app.</p>"},
       {"field_region", "home_footer"},
       {"field_target", "anonymous|guest|new|free|free_purchased|regular|vip"},
       {"field_apps", "otherapp"}},
  });
}

ordered_json topSitesFeed(const FeedTexts& t) {
  // Each row is a media name and its links. The name becomes the logo path, so "site-news" gives
  // /media/site-news.png. The links cover three shapes: two addresses joined with "|", a single
  // address, and a path without a host.
  static const char* const kSites[][2] = {{"site-news", "https://news.example.com|https://news2.example.com"},
                                          {"site-video", "https://video.example.com"},
                                          {"site-mail", "https://mail.example.com"},
                                          {"site-maps", "https://maps.example.com"},
                                          {"site-music", "https://music.example.com"},
                                          {"site-wiki", "/sites/wiki"}};
  ordered_json items = ordered_json::array();
  // The bound has to match both t.sites and kSites. Even positions (News, Mail, Music) name two
  // apps in field_apps, joined with "|".
  for (int i = 0; i < 6; ++i)
    items.push_back({{"title", t.sites[i]},
                     {"field_logo", std::string("/media/") + kSites[i][0] + ".png"},
                     {"field_links", kSites[i][1]},
                     {"field_apps", i % 2 ? "" : "Morvaleq|otherapp"}});
  // Limited by channel instead of by app. The channel is in lower case here and capitalised in the
  // ads feed, so a reader that compares case exactly would treat the two differently.
  items.push_back({{"title", "Partner site"},
                   {"field_logo", "/media/site-news.png"},
                   {"field_links", "https://partner.example.com"},
                   {"field_exclude_channels", "morvaleq"}});
  return items;
}

ordered_json faqFeed(const FeedTexts& t) {
  // Two JSON objects joined by a comma with no brackets around them. The text as a whole is not
  // one JSON document; a reader has to add the brackets or split it first.
  const std::string links = ordered_json{{"title", t.storeButton}, {"uri", "#store"}}.dump() + "," +
                            ordered_json{{"title", t.contactButton}, {"uri", "/contact"}}.dump();
  ordered_json items = ordered_json::array();
  for (int i = 0; i < 5; ++i) {
    // Questions 0 and 1 go to the first category, 2 to 4 to the second.
    ordered_json item{
        {"title", t.questions[i]}, {"body", t.answers[i]}, {"field_category", t.categories[i < 2 ? 0 : 1]}};
    // The app's own answer wins over the web one where both are given.
    if (i == 0) item["field_app_content"] = std::string(t.answers[i]) + "<p>—</p>";
    // These are the two questions whose answers send the user to the store or to the contact page;
    // each gets both buttons.
    if (i == 1 || i == 4) item["field_links"] = links;
    items.push_back(std::move(item));
  }
  items.push_back({{"title", "Other app question"},
                   {"body", "<p>Not for this app.</p>"},
                   {"field_category", t.categories[0]},
                   {"field_apps", "otherapp"}});
  return items;
}

ordered_json demoFeeds() {
  // The outer keys are languages and the inner ones feed names. Both languages go through the same
  // builders, so their feeds have equal length and order and differ only in text.
  return ordered_json{
      {"en", {{"ads", adsFeed(kEnglish)}, {"top-sites", topSitesFeed(kEnglish)}, {"faq", faqFeed(kEnglish)}}},
      {"zh-hans",
       {{"ads", adsFeed(kChinese)}, {"top-sites", topSitesFeed(kChinese)}, {"faq", faqFeed(kChinese)}}},
  };
}

DemoDevice device(qint64 id, const char* deviceId, const char* platform, const char* name, const char* model,
                  const char* os, qint64 lastUsedMs) {
  DemoDevice device;
  device.id = id;
  // Derived from the id, so 101 gives "demo-token-101". Ids therefore have to differ across all
  // accounts, not just within one, or two devices would share a token.
  device.token = QStringLiteral("demo-token-%1").arg(id);
  device.device = QLatin1String(deviceId);
  device.platform = QLatin1String(platform);
  // Only the name is read as UTF-8. The other texts go through QLatin1String, which takes each
  // byte as one character, so they must stay plain ASCII here.
  device.deviceName = QString::fromUtf8(name);
  device.deviceModel = QLatin1String(model);
  device.deviceOsVersion = QLatin1String(os);
  // Creation is placed 30 days before the last use. With the present data that falls after the
  // opening of each account that has devices; an account younger than that would get a device
  // older than itself.
  device.createdMs = lastUsedMs - 30 * kDayMs;
  device.lastUsedMs = lastUsedMs;
  return device;
}

// Does not check its times against each other: the caller gives the duration in days and the end
// separately. An endMs of nullopt stands for an order without an end time, and a flow of -1 is
// passed through unchanged.
DemoOrder order(const char* oid, const char* type, const char* en, const char* cn, qint64 payTimeMs,
                qint64 amount, qint64 days, std::optional<qint64> endMs, int link, double flow,
                const char* method = "alipay") {
  DemoOrder order;
  order.oid = QLatin1String(oid);
  order.name = {{"en", en}, {"cn", cn}};
  order.type = QLatin1String(type);
  order.method = QLatin1String(method);
  order.payNo = QStringLiteral("P") + QLatin1String(oid);
  order.payTimeMs = payTimeMs;
  order.payAmount = {{"rmb", amount}};
  // Seconds, unlike the neighbouring times in milliseconds: 30 days become 2,592,000.
  order.timeSeconds = days * 86400;
  order.endMs = endMs;
  order.link = link;
  order.flow = flow;
  return order;
}

// A check-in is stored as an order of type "free" with no amount, duration or flow. Its end equals
// its pay time, so it is over the moment it begins and adds no running time.
DemoOrder checkInOrder(const char* oid, qint64 atMs) {
  DemoOrder checkIn = order(oid, "free", "Daily check-in", "每日签到", atMs, 0, 0, atMs, 1, 0, "checkin");
  return checkIn;
}

// Sets what all accounts share; score, orders, devices, flowLeft and the rest keep the defaults of
// DemoAccount until makeDemoData fills them in.
DemoAccount account(const char* uid, const char* name, const char* password, const char* kind,
                    qint64 initMs) {
  DemoAccount account;
  account.uid = QLatin1String(uid);
  account.name = QLatin1String(name);
  account.password = QLatin1String(password);
  account.kind = QLatin1String(kind);
  account.roles = QStringLiteral("user");
  account.initMs = initMs;
  return account;
}

// desc comes in several forms, and a reader must accept each: plain words for an adjustment, JSON
// text for a redeem or referral, and none for a purchase by a referee. Points are signed, negative
// when spent.
ordered_json history(const char* type, const std::string& desc, int points, qint64 atMs) {
  return ordered_json{
      {"created", serverTimeText(atMs).toStdString()}, {"type", type}, {"desc", desc}, {"points", points}};
}

}  // namespace

ordered_json demoServiceConfig() {
  // Every value is a text, even the number "20" and the on/off switches. The "{{oid}}" in the
  // inquiry link is left as it stands, for the reader to replace with an order's id.
  return ordered_json{
      {"checkin_status", "on"},
      {"guest_mode_status", "on"},
      {"guest_mode_repeat_status", "off"},
      {"payment_methods", "alipay|wechat|creditcard|usdt"},
      {"rec_payment_methods", "usdt"},
      {"payment_inquiry_link", "https://www.morvaleq.example/pay/inquiry?oid={{oid}}"},
      {"max_extra_devices", "20"},
      {"top_sites", "https://www.morvaleq.example/sites"},
      {"referral_link", "https://www.morvaleq.example/invite?from=app"},
      {"computer_refer_mobile", "https://www.morvaleq.example/download/mobile"},
      {"home_notice_bar_link", "#faq"},
  };
}

DemoData makeDemoData(qint64 now) {
  DemoData data;
  data.plans = demoPlans();
  data.nodes = demoNodes();
  data.regionNames = demoRegionNames();
  data.regionInfo = demoRegionInfo();
  data.translations = demoTranslations();
  data.feeds = demoFeeds();

  DemoAccount demo = account("10001", "demo@morvaleq.example", "demo1234", "email", now - 200 * kDayMs);
  demo.score = 1250;
  // Four states in one account: an order that has ended, the VIP order running for another 305
  // days, a paid order with no end time, and a check-in.
  demo.orders = {
      order("A10001", "regular", "Regular · 1 month", "普通会员 · 1个月", now - 200 * kDayMs + kHourMs, 2500,
            30, now - 170 * kDayMs, 2, 100 * kGigabyte),
      order("A10002", "vip", "VIP · 12 months", "高级会员 · 12个月", now - 60 * kDayMs, 39800, 365,
            now + 305 * kDayMs, 3, -1, "usdt"),
      order("A10003", "regular", "Regular · 3 months", "普通会员 · 3个月", now - 10 * kDayMs, 0, 93,
            std::nullopt, 2, 300 * kGigabyte, "card"),
      checkInOrder("A10004", now - 30 * kHourMs),
  };
  // In every account this names one of its own orders by text, so a changed oid has to be changed
  // in both places.
  demo.currentOid = QStringLiteral("A10002");
  // The same moment as the check-in order above and the first history entry below; the three have
  // to move together. At 30 hours it lies on an earlier calendar day whatever the time of `now`.
  demo.lastCheckInMs = now - 30 * kHourMs;
  demo.devices = {device(101, "c5d8a0e1f2b3947586a7b8c9d0e1f2a3", "ios", "Demo's iPhone", "iPhone15,2",
                         "17.5", now - 2 * kHourMs),
                  device(102, "4f1e2d3c4b5a69788796a5b4c3d2e1f0", "windows", "DEMO-DESKTOP", "Surface Pro 9",
                         "11", now - 3 * kDayMs)};
  // Newest first, as the server lists them.
  demo.pointsHistory = {
      history("adjustment", "Daily check-in", 5, now - 30 * kHourMs),
      history("redeem", ordered_json{{"name", {{"en", "Regular · 7 days"}, {"cn", "普通会员 · 7天"}}}}.dump(),
              -100, now - 40 * kDayMs),
      history("referee_buy", "", 100, now - 80 * kDayMs),
      history("referral", R"({"name":"friend@example.com"})", 50, now - 90 * kDayMs),
  };

  // Two devices against a link of 2 in its order, so the places are used up, whereas the first
  // account has two against a link of 3.
  DemoAccount full = account("10002", "full@morvaleq.example", "full1234", "email", now - 100 * kDayMs);
  full.score = 300;
  full.orders = {order("A10011", "regular", "Regular · 3 months", "普通会员 · 3个月", now - 20 * kDayMs, 6800,
                       93, now + 73 * kDayMs, 2, 300 * kGigabyte)};
  full.currentOid = QStringLiteral("A10011");
  // Set only for accounts whose current order has a finite flow, here 180 of 300 gigabytes; those
  // with a flow of -1 leave it at its default.
  full.flowLeft = 180 * kGigabyte;
  full.devices = {
      device(201, "9a8b7c6d5e4f30211203f4e5d6c7b8a9", "android", "Pixel 8", "Pixel 8", "14", now - kHourMs),
      device(202, "0123456789abcdef0123456789abcdef", "macos", "Full's MacBook Air", "MacBookAir10,1", "14.5",
             now - 5 * kDayMs)};

  DemoAccount admin = account("10003", "admin@morvaleq.example", "admin1234", "email", now - 400 * kDayMs);
  // Roles are joined with a comma, not with the "|" used in the feeds.
  admin.roles = QStringLiteral("admin,user");
  admin.orders = {order("A10021", "vip", "VIP · 12 months", "高级会员 · 12个月", now - 30 * kDayMs, 0, 380,
                        now + 350 * kDayMs, 5, -1, "card")};
  admin.currentOid = QStringLiteral("A10021");
  admin.devices = {device(301, "aa00bb11cc22dd33ee44ff5566778899", "macos", "Ops MacBook Pro",
                          "MacBookPro18,3", "14.5", now - kDayMs)};

  DemoAccount phone = account("10004", "8613800138000", "phone1234", "phone", now - 50 * kDayMs);
  phone.score = 40;
  phone.orders = {order("A10031", "regular", "Regular · 1 month", "普通会员 · 1个月", now - 5 * kDayMs, 2500,
                        30, now + 25 * kDayMs, 2, 100 * kGigabyte, "wechat"),
                  checkInOrder("A10032", now - 2 * kHourMs)};
  // Two hours ago is usually the same day as `now`, but falls on the day before when `now` is
  // within two hours after midnight.
  phone.lastCheckInMs = now - 2 * kHourMs;
  phone.currentOid = QStringLiteral("A10031");
  phone.flowLeft = 50 * kGigabyte;

  // A phone account of another country than the first.
  DemoAccount usPhone = account("10007", "12025550123", "phone1234", "phone", now - 20 * kDayMs);
  usPhone.orders = {order("A10061", "vip", "VIP · 1 month", "高级会员 · 1个月", now - 2 * kDayMs, 4500, 30,
                          now + 28 * kDayMs, 3, -1, "card")};
  usPhone.currentOid = QStringLiteral("A10061");

  DemoAccount expired =
      account("10005", "expired@morvaleq.example", "expired1234", "email", now - 60 * kDayMs);
  // Paid 33 days ago for 30 days, so it ended 3 days ago, yet it remains the account's current
  // order.
  expired.orders = {order("A10041", "vip", "VIP · 1 month", "高级会员 · 1个月", now - 33 * kDayMs, 4500, 30,
                          now - 3 * kDayMs, 3, -1)};
  expired.currentOid = QStringLiteral("A10041");

  DemoAccount noFlow = account("10006", "noflow@morvaleq.example", "noflow1234", "email", now - 45 * kDayMs);
  noFlow.orders = {order("A10051", "regular", "Regular · 1 month", "普通会员 · 1个月", now - 15 * kDayMs,
                         2500, 30, now + 15 * kDayMs, 2, 100 * kGigabyte)};
  noFlow.currentOid = QStringLiteral("A10051");
  // The order still has 15 days to run; only its data is used up, which sets this account apart
  // from the expired one.
  noFlow.flowLeft = 0;

  // The accounts are copied into the list here, so a change to one of the local variables after
  // this line would not reach the result.
  data.accounts = {demo, full, admin, phone, usPhone, expired, noFlow};
  // The second text is a pid from demoPlans: "201" is VIP for one month, "301" the regular 7 days
  // bought with points. The flag is true only for MVQ-USED-0000.
  data.vouchers = {{QStringLiteral("MVQ-VIP-30"), QStringLiteral("201"), false},
                   {QStringLiteral("MVQ-REGULAR-7"), QStringLiteral("301"), false},
                   {QStringLiteral("MVQ-USED-0000"), QStringLiteral("201"), true}};
  return data;
}

}  // namespace morvaleq::standin
