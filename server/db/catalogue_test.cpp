// The catalogue of stores and terminals, on both storages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>

#include "db/testing/backend_storage.h"

namespace db {
namespace {

using testing::At;

// Every test runs once for each entry of kBackends. gtest builds a new fixture object for each
// test, so each has its own BackendStorage member. Tests change and read the catalogue through
// s_->, and use s_.raw() to run plain SQL, either to see rows the interface does not show or to
// put the database into a state the interface would not produce.
class CatalogueTest : public ::testing::TestWithParam<testing::Backend> {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on to call through a
  // null storage.
  void SetUp() override { ASSERT_NE(s_.storage(), nullptr); }

  // Adds a terminal that the test expects to be accepted and returns the stored record. It uses
  // EXPECT and not ASSERT because ASSERT returns without a value, which does not compile in a
  // function that returns one. The test therefore runs on after a failure, with the error's
  // message in the output.
  CashWithStore Add(const std::string& name, const std::string& store, const std::string& address) {
    CashWithStore c;
    common::Error err = s_->CashWithStoreAdd(name, store, address, &c);
    EXPECT_FALSE(err) << err.Message();
    return c;
  }

  // The whole catalogue as text, to show that a failed change left no trace.
  std::vector<std::string> Catalogue() {
    // Joining NULL with || gives NULL in SQL, which would lose the whole row's text, so a missing
    // cash-server id is written as '-'.
    std::vector<std::string> rows = s_.raw().Texts(
        "SELECT 'store ' || storeid || ' ' || name || ' ' || COALESCE(cs_storeid, '-') FROM store");
    std::vector<std::string> cash = s_.raw().Texts(
        "SELECT 'cash ' || cashid || ' ' || name || ' ' || storeid || ' ' || address || ' ' || "
        "COALESCE(cs_cashid, '-') FROM cash");
    rows.insert(rows.end(), cash.begin(), cash.end());
    // Neither query has an ORDER BY, so the lines are sorted here. Without that, two equal
    // catalogues could compare as different.
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The ids are sorted, so a comparison with the result says nothing about the order of the list.
  // Expected ids must be written in ascending order.
  static std::vector<int64_t> Ids(const std::vector<CashWithStore>& list) {
    std::vector<int64_t> ids;
    for (const CashWithStore& c : list) ids.push_back(c.Id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  // GetParam() may be called in a member initialiser because gtest sets the parameter before it
  // constructs the fixture.
  testing::BackendStorage s_{GetParam()};
};

// A store is found by its name and created only when it is new. A terminal's name has to be unique
// only within its store, so "Касса 1" can exist in both stores here.
TEST_P(CatalogueTest, AddCreatesTheStoreOnce) {
  CashWithStore a = Add("Касса 1", "Центральный", "10.0.0.1");
  // The first terminal of an empty database gets id 1 on either storage; other tests count on the
  // same numbering.
  EXPECT_EQ(a.Id, 1);
  EXPECT_EQ(a.Name, "Касса 1");
  EXPECT_EQ(a.Store, "Центральный");
  EXPECT_EQ(a.Address, "10.0.0.1");
  EXPECT_FALSE(a.CsCashId.Valid);
  EXPECT_FALSE(a.CsStoreId.Valid);
  CashWithStore b = Add("Касса 2", "Центральный", "10.0.0.2");
  EXPECT_EQ(b.StoreId, a.StoreId);
  CashWithStore c = Add("Касса 1", "Северный", "10.0.0.3");
  EXPECT_NE(c.StoreId, a.StoreId);
  // Three terminals were added under two different store names, so two store rows are expected.
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM store"), 2);

  CashWithStore got;
  ASSERT_FALSE(s_->CashById(b.Id, &got));
  EXPECT_EQ(got.Name, "Касса 2");
  EXPECT_EQ(got.Store, "Центральный");
  EXPECT_FALSE(got.CsCashId.Valid);
  ASSERT_FALSE(s_->CashWithStoreById(c.Id, &got));
  EXPECT_EQ(got.Address, "10.0.0.3");
  ASSERT_FALSE(s_->CashByAddress("10.0.0.2", &got));
  EXPECT_EQ(got.Id, b.Id);
  ASSERT_FALSE(s_->CashByName("Касса 1", "Северный", &got));
  EXPECT_EQ(got.Id, c.Id);
  // "Касса 2" exists, but in the other store: the look-up must match the terminal's name and the
  // store's name together.
  EXPECT_TRUE(s_->CashByName("Касса 2", "Северный", &got).Is(ErrCashNotFound));
  EXPECT_TRUE(s_->CashByAddress("10.0.0.9", &got).Is(ErrCashNotFound));
  EXPECT_TRUE(s_->CashWithStoreById(99, &got).Is(ErrCashNotFound));

  ::testing::internal::CaptureStderr();
  // Standard error is captured around this one call only, so the log text checked below comes from
  // it and not from the failed look-ups above.
  common::Error err = s_->CashById(99, &got);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.Is(ErrCashNotFound));
  EXPECT_NE(log.find(s_.ErrorLine() + "Касса не найдена"), std::string::npos) << log;
  // The record was last filled by the successful CashByName above. Four failed look-ups have used
  // it since, and none may have overwritten it.
  EXPECT_EQ(got.Id, c.Id) << "a failed look-up leaves the record alone";
}

// The refusals are of two kinds: a clash with a stored row, and a name or address that is not
// acceptable. Most name the store "Новый", which does not exist, so one created before the refusal
// would show up as an extra line in Catalogue().
TEST_P(CatalogueTest, FailedAddLeavesNoNewStore) {
  Add("Касса 1", "Центральный", "10.0.0.1");
  std::vector<std::string> before = Catalogue();
  CashWithStore out;
  // The address is taken: the new store must not remain.
  EXPECT_TRUE(s_->CashWithStoreAdd("Касса 5", "Новый", "10.0.0.1", &out).Is(ErrCashAlreadyExists));
  // The name is taken within its store.
  EXPECT_TRUE(
      s_->CashWithStoreAdd("Касса 1", "Центральный", "10.0.0.5", &out).Is(ErrCashAlreadyExists));
  EXPECT_TRUE(s_->CashWithStoreAdd("Касса#1", "Новый", "10.0.0.5", &out).Is(ErrCashBadName));
  // A store name made of digits alone is refused.
  EXPECT_TRUE(s_->CashWithStoreAdd("Касса", "17", "10.0.0.5", &out).Is(ErrStoreBadName));
  // The trailing space makes this store name unacceptable.
  EXPECT_TRUE(s_->CashWithStoreAdd("Касса", "Новый ", "10.0.0.5", &out).Is(ErrStoreBadName));
  // The last part of the address is 256, one more than an octet can hold.
  EXPECT_TRUE(s_->CashWithStoreAdd("Касса", "Новый", "10.0.0.256", &out).Is(ErrCashBadAddress));
  EXPECT_EQ(Catalogue(), before);
}

TEST_P(CatalogueTest, EditRenamesMovesAndReaddresses) {
  CashWithStore a = Add("Касса 1", "Центральный", "10.0.0.1");
  CashWithStore b = Add("Касса 2", "Центральный", "10.0.0.2");
  // The cash-server id is written with plain SQL because Add leaves it null and CashEdit has no
  // argument for it. The edit below must carry it through unchanged.
  s_.raw().Exec("UPDATE cash SET cs_cashid = 'cs-1' WHERE cashid = " + std::to_string(a.Id));

  CashWithStore edited;
  // "Южный" does not exist yet, so this edit has to create the store as well as move the terminal
  // into it.
  ASSERT_FALSE(s_->CashEdit(a.Id, "Касса 10", "Южный", "10.0.1.1", &edited));
  EXPECT_EQ(edited.Id, a.Id);
  EXPECT_EQ(edited.Name, "Касса 10");
  EXPECT_EQ(edited.Store, "Южный");
  EXPECT_NE(edited.StoreId, a.StoreId);
  EXPECT_EQ(edited.Address, "10.0.1.1");
  EXPECT_EQ(edited.CsCashId, NullString::Of("cs-1")) << "the cash-server id stays";

  std::vector<std::string> before = Catalogue();
  CashWithStore out;
  EXPECT_TRUE(s_->CashEdit(99, "Касса", "Совсем новый", "10.0.9.9", &out).Is(ErrCashNotFound));
  EXPECT_TRUE(s_->CashEdit(b.Id, "Касса 2", "Новый", "10.0.1.1", &out).Is(ErrCashAlreadyExists));
  EXPECT_TRUE(s_->CashEdit(b.Id, "Касса 2", "Центральный", "1.2.3", &out).Is(ErrCashBadAddress));
  EXPECT_EQ(Catalogue(), before);
}

TEST_P(CatalogueTest, ListsAndFilters) {
  // The list starts with one element, so finding it empty afterwards proves that the call clears
  // its output and does not append to it. The store list below is prepared in the same way.
  std::vector<CashWithStore> list{CashWithStore()};
  ASSERT_FALSE(s_->CashWithStoreList(&list));
  EXPECT_TRUE(list.empty());
  std::vector<StoreWithCashs> listed{StoreWithCashs()};
  ASSERT_FALSE(s_->StoreListByFilter("x", &listed));
  EXPECT_TRUE(listed.empty());

  // Ids 1 to 12; only some contain "12" somewhere.
  for (int i = 1; i <= 11; ++i) {
    // These get ids 1 to 11, names up to "Касса 11" and addresses up to 10.0.0.11. None of these
    // contains "12", so the filter below must skip them all.
    Add("Касса " + std::to_string(i), "Магазин", "10.0.0." + std::to_string(i));
  }
  // This terminal gets id 12 and has "12" in no other field, so only its id can match. The next
  // three have ids 13 to 15 and carry "12" in the address, the store's name and the terminal's own
  // name.
  CashWithStore twelve = Add("Касса", "Магазин 2", "10.0.0.20");
  CashWithStore by_address = Add("Касса", "Склад", "10.0.12.1");
  CashWithStore by_store = Add("Касса", "Отдел 12", "10.0.0.30");
  CashWithStore by_name = Add("Касса 12б", "Склад", "10.0.0.40");

  ASSERT_FALSE(s_->CashWithStoreListByFilter("12", &list));
  EXPECT_EQ(Ids(list), (std::vector<int64_t>{twelve.Id, by_address.Id, by_store.Id, by_name.Id}));
  ASSERT_FALSE(s_->CashWithStoreListByFilter("", &list));
  // An empty filter matches everything: the 11 terminals of the loop and the 4 added after it.
  EXPECT_EQ(list.size(), 15u);
  ASSERT_FALSE(s_->CashWithStoreListByFilter("_", &list));
  // No field contains an underscore, so finding all 15 shows that '_' works as a wildcard for one
  // character and not as itself.
  EXPECT_EQ(list.size(), 15u);
  // Letters match in either case, Cyrillic ones too.
  ASSERT_FALSE(s_->CashWithStoreListByFilter("склад", &list));
  EXPECT_EQ(list.size(), 2u);
  ASSERT_FALSE(s_->CashWithStoreListByFilter("Склад", &list));
  EXPECT_EQ(list.size(), 2u);

  // A look-up of the SQLite storage alone, outside the Storage interface.
  if (auto* lite = dynamic_cast<SqliteStorage*>(s_.storage())) {
    // The cast gives null on the other storage, which skips this block. "Склад" holds exactly two
    // terminals, by_address and by_name.
    ASSERT_FALSE(lite->CashWithStoreListByStoreId(by_address.StoreId, &list));
    EXPECT_EQ(Ids(list), (std::vector<int64_t>{by_address.Id, by_name.Id}));
  }

  std::vector<Store> stores;
  ASSERT_FALSE(s_->StoreList(&stores));
  EXPECT_EQ(stores.size(), 4u);
  ASSERT_FALSE(s_->StoreListByFilter("Магазин", &listed));
  // The filter matches part of a name, so it finds "Магазин" and also "Магазин 2".
  EXPECT_EQ(listed.size(), 2u);
  // Each listed store counts its terminals; an empty one counts none.
  Store empty;
  // Adding a terminal creates its store along the way, so a store without terminals has to be
  // added directly. It must still be listed, with a count of 0.
  ASSERT_FALSE(s_->StoreAdd("Пустой", &empty));
  ASSERT_FALSE(s_->StoreListByFilter("", &listed));
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const StoreWithCashs& s : listed) counts.emplace_back(s.Name, s.Cashs);
  // The pairs are compared without sorting, so the order counts too. It is the order in which the
  // stores were created: "Склад" came with terminal 13, before "Отдел 12" with terminal 14.
  EXPECT_EQ(counts, (std::vector<std::pair<std::string, int64_t>>{
                        {"Магазин", 11}, {"Магазин 2", 1}, {"Склад", 2}, {"Отдел 12", 1},
                        {"Пустой", 0}}));
}

// The filters ignore letter case in every alphabet and keep LIKE's
// wildcards: '%' any run of characters, '_' exactly one.
TEST_P(CatalogueTest, SearchIgnoresLetterCaseAndKeepsWildcards) {
  const CashWithStore sim = Add("Симферополь 1", "Магазин Ёлка", "10.0.1.5");
  const CashWithStore latin = Add("Kassa A", "Shop", "10.0.4.17");
  const CashWithStore greek = Add("Σίγμα", "Магазин Ёлка", "10.0.3.39");
  // The last case looks for "2" and must find this terminal by its id alone. No name or address
  // here contains that digit, so the case holds only while the id is 2.
  ASSERT_EQ(latin.Id, 2);
  const std::vector<int64_t> none;
  // Each filter is given to both lists. The terminal list looks at the id, the names and the
  // address, the store list at the store's name: "Сим" finds a terminal but no store. As for
  // wildcards, "с_мф" fits the start of "Симферополь" because one letter stands between "с" and
  // "м", while "с__мф" asks for two.
  const struct {
    const char* filter;
    std::vector<int64_t> cashes;
    std::vector<std::string> stores;
  } cases[] = {
      {"Сим", {sim.Id}, {}},
      {"сим", {sim.Id}, {}},
      {"СИМФЕРОПОЛЬ", {sim.Id}, {}},
      {"ёлка", {sim.Id, greek.Id}, {"Магазин Ёлка"}},
      {"ЁЛКА", {sim.Id, greek.Id}, {"Магазин Ёлка"}},
      {"елка", none, {}},  // ё is a letter of its own
      {"σίγμα", {greek.Id}, {}},
      {"kassa a", {latin.Id}, {}},
      {"SHOP", {latin.Id}, {"Shop"}},
      {"маг%ёлка", {sim.Id, greek.Id}, {"Магазин Ёлка"}},
      {"с_мф", {sim.Id}, {}},
      {"с__мф", none, {}},
      {"_", {sim.Id, latin.Id, greek.Id}, {"Магазин Ёлка", "Shop"}},
      {"10.0.4.", {latin.Id}, {}},
      {"39", {greek.Id}, {}},
      {"2", {latin.Id}, {}},  // the id
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<CashWithStore> cashes;
    ASSERT_FALSE(s_->CashWithStoreListByFilter(c.filter, &cashes));
    EXPECT_EQ(Ids(cashes), c.cashes);
    std::vector<StoreWithCashs> stores;
    ASSERT_FALSE(s_->StoreListByFilter(c.filter, &stores));
    std::vector<std::string> names;
    for (const Store& st : stores) names.push_back(st.Name);
    // The names found and the names wanted are both sorted, as this test is about what matches and
    // not about the order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = c.stores;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
  }
}

// Filters of many wildcards against a long name: each answers as LIKE does
// (and at once: trying every split at every '%' took seconds to minutes).
TEST_P(CatalogueTest, ManyWildcardsOnALongName) {
  // The name is 60 characters long: "Касса", a space and 54 Latin letters 'a', which differ from
  // the Cyrillic 'а' of "Касса". In the filters "к_сс_" takes the first five characters, which
  // leaves 55. So 55 underscores after the '%' still fit and 56 do not. No field contains a Latin
  // 'b' or a '#', so filters that end in one must find nothing.
  const CashWithStore lane = Add("Касса " + std::string(54, 'a'), "Магазин", "10.0.0.1");
  const std::vector<int64_t> none;
  const struct {
    std::string filter;
    std::vector<int64_t> cashes;
  } cases[] = {
      {"%a%a%a%a%a%a%ab", none},
      {"a%a%a%a%a%a%aa", {lane.Id}},
      {"_%_%_%_%_%_%_%_%_%_%#", none},
      {"к_сс_%" + std::string(55, '_'), {lane.Id}},
      {"к_сс_%" + std::string(56, '_'), none},
      {"%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%b", none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<CashWithStore> cashes;
    ASSERT_FALSE(s_->CashWithStoreListByFilter(c.filter, &cashes));
    EXPECT_EQ(Ids(cashes), c.cashes);
  }
}

// Three terminals whose records of each kind differ, so that a date given
// to the wrong terminal or kind shows; the list keeps the catalogue's order
// by id, the filter narrows it as the catalogue's lists do.
TEST_P(CatalogueTest, NewestStoredRecordOfEveryKind) {
  const CashWithStore busy = Add("Касса 1", "Магазин", "10.0.0.1");
  const CashWithStore idle = Add("Касса 2", "Склад", "10.0.0.2");
  const CashWithStore late = Add("Касса 3", "Магазин", "10.0.0.3");
  // Each date gives one advertisement and one position. The later one has half a second, so the
  // fraction must survive both storing and choosing the newest.
  for (const char* date : {"2024-05-01 10:00:00+00:00", "2024-05-03 09:00:00.5+00:00"}) {
    Ad ad;
    ad.Cashid = busy.Id;
    ad.Date = At(date);
    ASSERT_FALSE(s_->AdAdd(&ad));
    Position pos;
    pos.Cashid = busy.Id;
    pos.Date = At(date);
    ASSERT_FALSE(s_->PositionAdd(&pos));
  }
  // The session begins on May 2 and ends on May 4. The date expected for it below is the
  // beginning, so a storage that took the end would fail.
  Session session{0, busy.Id, At("2024-05-02 08:00:00+00:00"), At("2024-05-04 08:00:00+00:00")};
  ASSERT_FALSE(s_->SessionAdd(&session));
  Document doc;
  doc.Cashid = late.Id;
  doc.Date = At("2024-05-05 12:00:00+03:00");
  ASSERT_FALSE(s_->DocumentAdd(&doc));
  Intervention in;
  in.Cashid = late.Id;
  in.Date = At("2024-05-04 07:30:00+00:00");
  ASSERT_FALSE(s_->InterventionAdd(&in));

  using Newest = std::array<std::optional<Time>, kRecordKinds>;
  // The place in the array tells the kind: 0 and 3 hold advertisements and positions, 1 documents,
  // 2 interventions and 4 sessions. An empty optional means that the terminal has no record of
  // that kind.
  const Newest want_busy = {At("2024-05-03 09:00:00.5+00:00"), std::nullopt, std::nullopt,
                            At("2024-05-03 09:00:00.5+00:00"), At("2024-05-02 08:00:00+00:00")};
  const Newest want_late = {std::nullopt, At("2024-05-05 12:00:00+03:00"),
                            At("2024-05-04 07:30:00+00:00"), std::nullopt, std::nullopt};
  CashNewest one;
  ASSERT_FALSE(s_->CashNewestById(busy.Id, &one));
  EXPECT_EQ(one.Cash.Name, "Касса 1");
  EXPECT_EQ(one.Cash.Store, "Магазин");
  EXPECT_EQ(one.Cash.Address, "10.0.0.1");
  EXPECT_EQ(one.Newest, want_busy);
  ASSERT_FALSE(s_->CashNewestById(idle.Id, &one));
  // The same variable still held the dates of the busy terminal, so this also checks that dates
  // from an earlier call do not remain.
  EXPECT_EQ(one.Newest, Newest{});
  ASSERT_FALSE(s_->CashNewestById(late.Id, &one));
  EXPECT_EQ(one.Newest, want_late);
  // The date keeps the offset it was stored with.
  EXPECT_EQ(common::FormatDb(*one.Newest[1]), "2024-05-05 12:00:00+03:00");
  EXPECT_TRUE(s_->CashNewestById(99, &one).Is(ErrCashNotFound));

  struct Case {
    std::string filter;
    std::vector<std::pair<int64_t, Newest>> want;
  };
  // The cases match nothing special, a store name in another letter case, an address and nothing
  // at all. A terminal without records is still listed, with five empty dates.
  const Case cases[] = {
      {"", {{busy.Id, want_busy}, {idle.Id, Newest{}}, {late.Id, want_late}}},
      {"магазин", {{busy.Id, want_busy}, {late.Id, want_late}}},
      {"СКЛАД", {{idle.Id, Newest{}}}},
      {"10.0.0.3", {{late.Id, want_late}}},
      {"нет такой", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<CashNewest> list;
    ASSERT_FALSE(s_->CashNewestListByFilter(c.filter, &list));
    std::vector<std::pair<int64_t, Newest>> got;
    // The pairs keep the order of the list and are not sorted, so the comparison checks the order
    // by id as well.
    for (const CashNewest& cash : list) got.emplace_back(cash.Cash.Id, cash.Newest);
    EXPECT_EQ(got, c.want);
  }
}

TEST_P(CatalogueTest, StoreChanges) {
  Store a;
  ASSERT_FALSE(s_->StoreAdd("Центральный", &a));
  EXPECT_EQ(a.Name, "Центральный");
  EXPECT_FALSE(a.CsStoreid.Valid);
  Store b;
  ASSERT_FALSE(s_->StoreAdd("Южный", &b));
  Store out;
  EXPECT_TRUE(s_->StoreAdd("Центральный", &out).Is(ErrStoreAlreadyExists));
  // The two errors must stay distinct for Is(): a name taken by hand is not the ambiguity that the
  // import reports.
  EXPECT_FALSE(s_->StoreAdd("Центральный", &out).Is(ErrStoreModificationAmbiguous));
  EXPECT_TRUE(s_->StoreAdd("#1", &out).Is(ErrStoreBadName));

  EXPECT_TRUE(s_->StoreEdit(b.Id, "Центральный", &out).Is(ErrStoreAlreadyExists));
  // A store may be given the name it already has; its own row does not count as a clash.
  ASSERT_FALSE(s_->StoreEdit(b.Id, "Южный", &out));
  ASSERT_FALSE(s_->StoreEdit(b.Id, "Южный 2", &out));
  EXPECT_EQ(out.Id, b.Id);
  EXPECT_EQ(out.Name, "Южный 2");
  EXPECT_TRUE(s_->StoreEdit(99, "Новый", &out).Is(ErrStoreNotFound));
  EXPECT_TRUE(s_->StoreEdit(b.Id, "", &out).Is(ErrStoreBadName));

  // The refused edits came after the last successful one, so the read must still give "Южный 2".
  ASSERT_FALSE(s_->StoreById(b.Id, &out));
  EXPECT_EQ(out.Name, "Южный 2");
  ASSERT_FALSE(s_->StoreByName("Центральный", &out));
  EXPECT_EQ(out.Id, a.Id);
  EXPECT_TRUE(s_->StoreById(99, &out).Is(ErrStoreNotFound));
  EXPECT_TRUE(s_->StoreByName("Нет", &out).Is(ErrStoreNotFound));

  // This terminal goes into the existing store a, which from now on cannot be removed. Store b has
  // no terminals, so its removal succeeds.
  Add("Касса 1", "Центральный", "10.0.0.1");
  EXPECT_TRUE(s_->StoreRemove(a.Id).Is(ErrStoreNotEmpty));
  EXPECT_TRUE(s_->StoreRemove(99).Is(ErrStoreNotFound));
  ASSERT_FALSE(s_->StoreRemove(b.Id));
  EXPECT_EQ(s_.raw().Texts("SELECT name FROM store"), (std::vector<std::string>{"Центральный"}));
}

// Hours open every day from 08:00 to the given hour, closed on the date.
hours::OpeningHours Hours(int close_hour, const char* closed_date = nullptr) {
  // The times are minutes from midnight: closing at 22 gives the span 480 to 1320 on each day of
  // the week. The optional date is added as an exception with no span. It is dereferenced straight
  // after parsing, so it must be a valid date.
  hours::OpeningHours h;
  for (hours::Day& d : h.week) d = hours::Span{8 * 60, close_hour * 60};
  if (closed_date != nullptr) h.exceptions.push_back({*hours::ParseDate(closed_date), {}});
  return h;
}

// An outer empty optional means that the value is not given and stays as it is. To clear a value,
// pass an invalid NullString for the zone, or an outer optional that holds an empty inner one for
// the hours.
StoreTimeChange Change(std::optional<NullString> zone,
                       std::optional<std::optional<hours::OpeningHours>> h) {
  return StoreTimeChange{std::move(zone), std::move(h)};
}

// A name may start with a digit; a store name of digits alone stays the
// import's (the name it gives a shop's store without a usable name).
TEST_P(CatalogueTest, NamesMayStartWithADigit) {
  CashWithStore c = Add("1 касса", "24 часа", "10.0.0.1");
  EXPECT_EQ(c.Name, "1 касса");
  EXPECT_EQ(c.Store, "24 часа");
  // Digits alone are accepted as a terminal's name; the rule tested below holds for store names
  // only.
  Add("12", "7я", "10.0.0.2");
  Store out;
  EXPECT_TRUE(s_->StoreAdd("24", &out).Is(ErrStoreBadName));
  EXPECT_TRUE(s_->StoreEdit(c.StoreId, "0042", &out).Is(ErrStoreBadName));
  // The slash makes the difference here: "24" is refused, while "24/7" is no longer digits alone.
  ASSERT_FALSE(s_->StoreEdit(c.StoreId, "24/7", &out));
  EXPECT_EQ(out.Name, "24/7");
}

// Merging moves the terminals with everything they collected, removes the
// store and its time, and changes nothing when refused.
TEST_P(CatalogueTest, StoreMerge) {
  CashWithStore a1 = Add("Касса 1", "Тверская 13", "10.0.0.1");
  CashWithStore a2 = Add("Касса 2", "Тверская 13", "10.0.0.2");
  CashWithStore b1 = Add("Касса 3", "Тверская 12", "10.0.0.3");
  Session session{0, a1.Id, At("2024-05-01 10:00:00+00:00"), At("2024-05-01 11:00:00+00:00")};
  ASSERT_FALSE(s_->SessionAdd(&session));
  Store out;
  // The store to be merged away gets a zone first, so that its time row exists and the merge has
  // one to remove.
  ASSERT_FALSE(s_->StoreSetTime(a1.StoreId, Change(NullString::Of("Europe/Moscow"), std::nullopt),
                                &out));

  // The first store is merged into the second, so the second keeps its id and its name.
  ASSERT_FALSE(s_->StoreMerge(a1.StoreId, b1.StoreId, &out));
  EXPECT_EQ(out.Id, b1.StoreId);
  EXPECT_EQ(out.Name, "Тверская 12");
  for (const CashWithStore* c : {&a1, &a2}) {
    CashWithStore moved;
    ASSERT_FALSE(s_->CashById(c->Id, &moved));
    EXPECT_EQ(moved.StoreId, b1.StoreId);
    EXPECT_EQ(moved.Name, c->Name);
  }
  // The terminal keeps its id when it moves, so the session recorded under that id still belongs
  // to it.
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM session WHERE cashid = " + std::to_string(a1.Id)),
            1);
  EXPECT_TRUE(s_->StoreById(a1.StoreId, &out).Is(ErrStoreNotFound));
  // No row at all is left, which also shows that the remaining store does not take over the zone
  // of the one merged into it.
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM store_time"), 0);

  // Refused: the same store, an unknown one on either side, and two
  // terminals that would share a name in one store.
  CashWithStore c1 = Add("Касса 1", "Садовая", "10.0.0.4");
  // After the first merge the target holds "Касса 1", "Касса 2" and "Касса 3". "Касса 1" of this
  // store clashes and "Касса 9" does not, so the comparison below would reveal a merge that moved
  // only the terminal that fits.
  Add("Касса 9", "Садовая", "10.0.0.5");
  std::vector<std::string> before = Catalogue();
  EXPECT_TRUE(s_->StoreMerge(b1.StoreId, b1.StoreId, &out).Is(ErrStoreMergeSelf));
  EXPECT_TRUE(s_->StoreMerge(99, b1.StoreId, &out).Is(ErrStoreNotFound));
  EXPECT_TRUE(s_->StoreMerge(b1.StoreId, 99, &out).Is(ErrStoreNotFound));
  EXPECT_TRUE(s_->StoreMerge(c1.StoreId, b1.StoreId, &out).Is(ErrStoreMergeCashNameTaken));
  EXPECT_EQ(Catalogue(), before);
}

// A store's zone and hours: every read carries them, a change sets only
// what it gives, a rename and the import keep them, a removal takes them.
TEST_P(CatalogueTest, StoreKeepsItsZoneAndHours) {
  Store a;
  ASSERT_FALSE(s_->StoreAdd("Центральный", &a));
  EXPECT_FALSE(a.Zone.Valid);
  EXPECT_FALSE(a.Hours);
  Store b;
  ASSERT_FALSE(s_->StoreAdd("Южный", &b));
  const NullString moscow = NullString::Of("Europe/Moscow");

  Store out;
  ASSERT_FALSE(s_->StoreSetTime(a.Id, Change(moscow, Hours(22, "2027-01-01")), &out));
  EXPECT_EQ(out.Id, a.Id);
  EXPECT_EQ(out.Name, "Центральный");
  EXPECT_EQ(out.Zone, moscow);
  EXPECT_EQ(out.Hours, Hours(22, "2027-01-01"));

  // Each read of the store; the lists show b without either.
  auto expectTime = [&](const Store& got, const NullString& zone,
                        const std::optional<hours::OpeningHours>& h) {
    EXPECT_EQ(got.Zone, zone) << got.Name;
    EXPECT_EQ(got.Hours, h) << got.Name;
  };
  ASSERT_FALSE(s_->StoreById(a.Id, &out));
  expectTime(out, moscow, Hours(22, "2027-01-01"));
  ASSERT_FALSE(s_->StoreByName("Центральный", &out));
  expectTime(out, moscow, Hours(22, "2027-01-01"));
  // Both store names end in "ный", so the empty filter and this one must each give both stores, a
  // first. The same checks thus cover a list with a filter and one without.
  for (const std::string filter : {"", "ный"}) {
    SCOPED_TRACE(filter);
    std::vector<StoreWithCashs> list;
    ASSERT_FALSE(s_->StoreListByFilter(filter, &list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Id, a.Id);
    expectTime(list[0], moscow, Hours(22, "2027-01-01"));
    expectTime(list[1], NullString{}, std::nullopt);
  }

  // A change sets what it gives and keeps the rest; null clears.
  struct Step {
    const char* what;
    StoreTimeChange change;
    NullString zone;
    std::optional<hours::OpeningHours> hours;
  };
  const NullString samara = NullString::Of("Europe/Samara");
  // The steps build on each other: "the hours alone" still expects the zone set by the step
  // before. Hours are replaced as a whole, so Hours(23) also drops the closed date. Clearing the
  // hours needs the typed inner optional, since a plain std::nullopt would mean that no hours are
  // given.
  const Step steps[] = {
      {"nothing given", Change(std::nullopt, std::nullopt), moscow, Hours(22, "2027-01-01")},
      {"the zone alone", Change(samara, std::nullopt), samara, Hours(22, "2027-01-01")},
      {"the hours alone", Change(std::nullopt, Hours(23)), samara, Hours(23)},
      {"the zone cleared", Change(NullString{}, std::nullopt), NullString{}, Hours(23)},
      {"the hours cleared", Change(std::nullopt, std::optional<hours::OpeningHours>{}),
       NullString{}, std::nullopt},
      {"both again", Change(moscow, Hours(21)), moscow, Hours(21)},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The record returned by the change and a fresh read must agree, so a value that was returned
    // but not stored would show.
    ASSERT_FALSE(s_->StoreSetTime(a.Id, step.change, &out));
    expectTime(out, step.zone, step.hours);
    ASSERT_FALSE(s_->StoreById(a.Id, &out));
    expectTime(out, step.zone, step.hours);
  }
  EXPECT_TRUE(s_->StoreSetTime(99, Change(moscow, Hours(21)), &out).Is(ErrStoreNotFound));
  // Store b has had no time set so far, so the single row is that of store a.
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM store_time"), 1) << "no row for store 99";

  // A rename keeps them, and so does the import, which binds the store to
  // its cash-server id and then renames it.
  ASSERT_FALSE(s_->StoreEdit(a.Id, "Центр", &out));
  EXPECT_EQ(out.Name, "Центр");
  expectTime(out, moscow, Hours(21));
  CashWithStore imported;
  // The first import finds the store by its name and binds it to "s-1". The second finds it by
  // that id and gives it the new name, so the store keeps its own id throughout.
  ASSERT_FALSE(s_->CsCashAdd("s-1", "c-1", "Касса 1", "Центр", "10.0.0.1", &imported));
  ASSERT_FALSE(s_->CsCashAdd("s-1", "c-1", "Касса 1", "Центр 2", "10.0.0.1", &imported));
  EXPECT_EQ(imported.StoreId, a.Id);
  ASSERT_FALSE(s_->StoreById(a.Id, &out));
  EXPECT_EQ(out.Name, "Центр 2");
  expectTime(out, moscow, Hours(21));

  // The removal takes the store's row, and a failed one keeps it.
  EXPECT_TRUE(s_->StoreRemove(a.Id).Is(ErrStoreNotEmpty));
  // Store b gets a row of its own first, so that its removal has one to take away. Store a holds
  // the imported terminal and cannot be removed, so only its row may remain.
  ASSERT_FALSE(s_->StoreSetTime(b.Id, Change(samara, std::nullopt), &out));
  ASSERT_FALSE(s_->StoreRemove(b.Id));
  EXPECT_EQ(s_.raw().Texts("SELECT CAST(storeid AS TEXT) FROM store_time"),
            std::vector<std::string>{std::to_string(a.Id)});
}

// Hours text that is no text form of hours (only another program could
// write it) reads as no hours, with one warning, and fails no read.
TEST_P(CatalogueTest, UnreadableStoredHoursReadAsNone) {
  Store a;
  ASSERT_FALSE(s_->StoreAdd("Центральный", &a));
  ASSERT_FALSE(s_->StoreSetTime(a.Id, Change(NullString::Of("Europe/Moscow"), Hours(22)), &a));
  // The text contains the backend's name, so the run on each storage stores a text of its own.
  const std::string kBad = std::string("{\"week\":\"") + testing::BackendName(GetParam()) + "\"}";
  s_.raw().Exec("UPDATE store_time SET hours = '" + kBad + "'");

  ::testing::internal::CaptureStderr();
  Store out;
  std::vector<Store> list;
  // Both reads meet the same bad text within one capture. The count below allows a single warning,
  // so the second read has to stay silent.
  EXPECT_FALSE(s_->StoreById(a.Id, &out));
  EXPECT_FALSE(s_->StoreList(&list));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Bad hours do not affect the zone kept in the same row.
  EXPECT_EQ(out.Zone, NullString::Of("Europe/Moscow"));
  EXPECT_FALSE(out.Hours);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].Hours);
  size_t warnings = 0;
  // Counts how often "WARN" occurs; starting one character after each match keeps the loop from
  // finding the same one again.
  for (size_t at = log.find("WARN"); at != std::string::npos; at = log.find("WARN", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u) << log;
  EXPECT_NE(log.find("Сохранённые часы работы магазина не читаются"), std::string::npos) << log;
}

TEST_P(CatalogueTest, RemovingATerminalRemovesWhatItCollected) {
  CashWithStore gone = Add("Касса 1", "Магазин", "10.0.0.1");
  CashWithStore kept = Add("Касса 2", "Магазин", "10.0.0.2");
  // Both terminals get the same set of records, so a removal that takes too much shows just as
  // well as one that leaves something behind.
  for (const CashWithStore* c : {&gone, &kept}) {
    Ad ad;
    ad.Cashid = c->Id;
    ad.Date = At("2024-05-01 10:00:00+00:00");
    ASSERT_FALSE(s_->AdAdd(&ad));
    Document doc;
    doc.Cashid = c->Id;
    doc.Date = At("2024-05-01 10:00:00+00:00");
    // Two payments per document make the payment count differ from the others: 4 in all against 2
    // of everything else.
    doc.Payments.resize(2);
    ASSERT_FALSE(s_->DocumentAdd(&doc));
    Intervention in;
    in.Cashid = c->Id;
    ASSERT_FALSE(s_->InterventionAdd(&in));
    Position pos;
    pos.Cashid = c->Id;
    ASSERT_FALSE(s_->PositionAdd(&pos));
    Session session{0, c->Id, At("2024-05-01 10:00:00+00:00"), At("2024-05-01 11:00:00+00:00")};
    ASSERT_FALSE(s_->SessionAdd(&session));
  }
  // Joins seven counts into one string, in the order terminals, advertisements, documents,
  // payments, interventions, positions, sessions. The first is cast to text so that || has text on
  // its left. Each count must stay below 10 for a digit to stand for one table.
  const std::string counts =
      "SELECT CAST((SELECT COUNT(*) FROM cash) AS TEXT) || (SELECT COUNT(*) FROM ad) || "
      "(SELECT COUNT(*) FROM document) || (SELECT COUNT(*) FROM document_payment) || "
      "(SELECT COUNT(*) FROM intervention) || (SELECT COUNT(*) FROM position) || "
      "(SELECT COUNT(*) FROM session)";
  EXPECT_EQ(s_.raw().Texts(counts), (std::vector<std::string>{"2224222"}));

  EXPECT_TRUE(s_->CashRemove(99).Is(ErrCashNotFound));
  EXPECT_EQ(s_.raw().Texts(counts), (std::vector<std::string>{"2224222"}));

  ASSERT_FALSE(s_->CashRemove(gone.Id));
  EXPECT_EQ(s_.raw().Texts(counts), (std::vector<std::string>{"1112111"}));
  // The totals do not tell whose payments were left, so this checks that both belong to the
  // document of the terminal that stays.
  EXPECT_EQ(s_.raw().Int("SELECT COUNT(*) FROM document_payment WHERE docid IN (SELECT id FROM "
                         "document WHERE cashid = " +
                         std::to_string(kept.Id) + ")"),
            2);
  CashWithStore out;
  EXPECT_TRUE(s_->CashById(gone.Id, &out).Is(ErrCashNotFound));
}

// A removed terminal's or store's id is never given again, whichever way
// the next one is added: a link, a log line or a record sent by the removed
// one's open call must not come to name the new one.
TEST_P(CatalogueTest, IdsOfRemovedTerminalsAndStoresAreNeverGivenAgain) {
  CashWithStore first = Add("Касса 1", "Магазин 1", "10.0.0.1");
  CashWithStore last = Add("Касса 2", "Магазин 2", "10.0.0.2");
  // The newest terminal and store are removed because theirs are the highest ids: a storage that
  // took the highest existing id plus one would give them out again. The terminal goes first,
  // since a store that still has one cannot be removed.
  ASSERT_FALSE(s_->CashRemove(last.Id));
  ASSERT_FALSE(s_->StoreRemove(last.StoreId));

  CashWithStore added = Add("Касса 3", "Магазин 3", "10.0.0.3");
  EXPECT_GT(added.Id, last.Id);
  EXPECT_GT(added.StoreId, last.StoreId);

  // The highest ids are freed once more, so that the import below meets the same situation as the
  // add by hand did.
  ASSERT_FALSE(s_->CashRemove(added.Id));
  ASSERT_FALSE(s_->StoreRemove(added.StoreId));
  CashWithStore imported;
  ASSERT_FALSE(s_->CsCashAdd("s-4", "c-4", "Касса 4", "Магазин 4", "10.0.0.4", &imported));
  EXPECT_GT(imported.Id, added.Id);
  EXPECT_GT(imported.StoreId, added.StoreId);

  Store store;
  ASSERT_FALSE(s_->StoreAdd("Магазин 5", &store));
  EXPECT_GT(store.Id, imported.StoreId);
  EXPECT_GT(imported.Id, first.Id);
}

TEST_P(CatalogueTest, RemovalIsAllOrNothing) {
  CashWithStore c = Add("Касса 1", "Магазин", "10.0.0.1");
  Session session{0, c.Id, At("2024-05-01 10:00:00+00:00"), At("2024-05-01 11:00:00+00:00")};
  ASSERT_FALSE(s_->SessionAdd(&session));
  // From here on the database refuses to delete sessions with the given text. The removal of the
  // terminal then fails partway, and the terminal must still be there afterwards.
  s_.Refuse("DELETE", "session", "", "sessions are kept");
  common::Error err = s_->CashRemove(c.Id);
  // The text of the database's refusal reaches the caller unchanged.
  EXPECT_EQ(err.Message(), "sessions are kept");
  CashWithStore out;
  EXPECT_FALSE(s_->CashById(c.Id, &out));
}

// Import from the cash server: store and terminal upserts by their keys.
TEST_P(CatalogueTest, ImportInsertsUpdatesAndIsIdempotent) {
  // The arguments are the cash-server ids of the store and the terminal, then the terminal's name,
  // the store's name and the address.
  CashWithStore c;
  ASSERT_FALSE(s_->CsCashAdd("s-1", "c-1", "Касса 1", "Центральный", "10.0.0.1", &c));
  EXPECT_EQ(c.CsCashId, NullString::Of("c-1"));
  EXPECT_EQ(c.CsStoreId, NullString::Of("s-1"));
  EXPECT_EQ(c.Store, "Центральный");
  std::vector<std::string> catalogue = Catalogue();

  CashWithStore again;
  // Repeating the same import must find both rows and change nothing.
  ASSERT_FALSE(s_->CsCashAdd("s-1", "c-1", "Касса 1", "Центральный", "10.0.0.1", &again));
  EXPECT_EQ(again.Id, c.Id);
  EXPECT_EQ(again.StoreId, c.StoreId);
  EXPECT_EQ(Catalogue(), catalogue);

  // The same cash-server ids with new names and address: renamed in place.
  ASSERT_FALSE(s_->CsCashAdd("s-1", "c-1", "Касса 9", "Центр", "10.0.0.9", &again));
  // Both names and the address are new, so only the cash-server ids can have led to the existing
  // rows.
  EXPECT_EQ(again.Id, c.Id);
  EXPECT_EQ(again.StoreId, c.StoreId);
  EXPECT_EQ(again.Name, "Касса 9");
  EXPECT_EQ(again.Store, "Центр");
  EXPECT_EQ(again.Address, "10.0.0.9");

  // Terminals and stores added by hand are bound to their cash-server ids.
  CashWithStore manual = Add("Касса 2", "Северный", "10.0.0.2");
  // The terminal's name differs from the stored one, so it is recognised by its address; the store
  // is recognised by its name.
  ASSERT_FALSE(s_->CsCashAdd("s-2", "c-2", "Касса 2б", "Северный", "10.0.0.2", &again));
  EXPECT_EQ(again.Id, manual.Id);
  EXPECT_EQ(again.StoreId, manual.StoreId);
  EXPECT_EQ(again.Name, "Касса 2б");
  EXPECT_EQ(again.CsCashId, NullString::Of("c-2"));
  EXPECT_EQ(again.CsStoreId, NullString::Of("s-2"));
  CashWithStore by_name = Add("Касса 3", "Северный", "10.0.0.3");
  // Here the address differs and the name is the same, so the terminal is recognised by its name
  // within the store, and its address is updated.
  ASSERT_FALSE(s_->CsCashAdd("s-2", "c-3", "Касса 3", "Северный", "10.0.0.33", &again));
  EXPECT_EQ(again.Id, by_name.Id);
  EXPECT_EQ(again.Address, "10.0.0.33");
  EXPECT_EQ(again.CsCashId, NullString::Of("c-3"));

  // The store name is not checked here; the terminal's name and address are.
  ASSERT_FALSE(s_->CsCashAdd("s-3", "c-4", "Касса 4", "#Склад", "10.0.0.4", &again));
  EXPECT_TRUE(s_->CsCashAdd("s-3", "c-5", "#4", "Склад", "10.0.0.5", &again).Is(ErrCashBadName));
  EXPECT_TRUE(
      s_->CsCashAdd("s-3", "c-5", "Касса 5", "Склад", "10.0.0.", &again).Is(ErrCashBadAddress));
}

// A row already bound to one cash-server id must not be taken over by another. Each refused import
// has to leave the catalogue as it was.
TEST_P(CatalogueTest, ImportRefusesAmbiguousChanges) {
  CashWithStore c;
  ASSERT_FALSE(s_->CsCashAdd("s-1", "c-1", "Касса 1", "Центральный", "10.0.0.1", &c));
  std::vector<std::string> catalogue = Catalogue();
  CashWithStore out;
  // The store name belongs to a store bound to another cash-server id.
  EXPECT_TRUE(s_->CsCashAdd("s-2", "c-2", "Касса 2", "Центральный", "10.0.0.2", &out)
                  .Is(ErrStoreModificationAmbiguous));
  // The address belongs to a terminal bound to another cash-server id.
  EXPECT_TRUE(s_->CsCashAdd("s-1", "c-2", "Касса 2", "Центральный", "10.0.0.1", &out)
                  .Is(ErrCashModificationAmbiguous));
  // The name is taken in the store by a terminal bound to another id.
  EXPECT_TRUE(s_->CsCashAdd("s-1", "c-2", "Касса 1", "Центральный", "10.0.0.2", &out)
                  .Is(ErrCashModificationAmbiguous));
  // In the three refusals above "c-2" was still unknown, so each was an attempt to add a terminal,
  // the first with a new store id as well.
  EXPECT_EQ(Catalogue(), catalogue);

  // A known terminal moved onto another terminal's address.
  ASSERT_FALSE(s_->CsCashAdd("s-1", "c-2", "Касса 2", "Центральный", "10.0.0.2", &out));
  // The import just above succeeded and added a terminal, so the text to compare with is taken
  // again. The next call changes a known terminal instead of adding one.
  catalogue = Catalogue();
  EXPECT_TRUE(s_->CsCashAdd("s-1", "c-2", "Касса 2", "Центральный", "10.0.0.1", &out)
                  .Is(ErrCashModificationAmbiguous));
  EXPECT_EQ(Catalogue(), catalogue);
}

// The backend's name becomes the last part of each test's name. gtest therefore needs the names to
// be unique and to consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, CatalogueTest, ::testing::ValuesIn(testing::kBackends),
                         [](const auto& info) { return testing::BackendName(info.param); });

}  // namespace
}  // namespace db
