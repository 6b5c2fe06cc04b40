#include "sources/contacts/contacts.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.hpp"
#include "util/sqlite.hpp"

namespace fs = std::filesystem;
using ferrowin::testing::Sandbox;
using ferrowin::testing::ScopedEnv;
using ferrowin::util::Db;

namespace ferrowin::sources::contacts {
namespace {

using Text = std::optional<std::string>;

struct Person {
  Text first;
  Text last;
  Text org;
  std::vector<std::string> phones;
  std::vector<std::string> emails;
};

constexpr const char* SCHEMA = R"sql(
  CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, ZFIRSTNAME VARCHAR, ZLASTNAME VARCHAR,
                            ZORGANIZATION VARCHAR);
  CREATE TABLE ZABCDPHONENUMBER (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZLABEL VARCHAR, ZFULLNUMBER VARCHAR);
  CREATE TABLE ZABCDEMAILADDRESS (Z_PK INTEGER PRIMARY KEY, ZOWNER INTEGER, ZLABEL VARCHAR, ZADDRESS VARCHAR);
)sql";

// Writes a Contacts database the way the Mac leaves one: write-ahead logging on, all rows checkpointed.
fs::path write_address_book(const fs::path& file, const std::vector<Person>& people) {
  fs::create_directories(file.parent_path());
  Db db = Db::open(file.string());
  db.exec("PRAGMA journal_mode=WAL;");
  db.exec(SCHEMA);
  for (const auto& person : people) {
    db.prepare("INSERT INTO ZABCDRECORD (ZFIRSTNAME, ZLASTNAME, ZORGANIZATION) VALUES (?, ?, ?)")
        .bind_all(person.first, person.last, person.org)
        .run();
    auto owner = db.last_insert_rowid();
    for (const auto& phone : person.phones) {
      db.prepare("INSERT INTO ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER) VALUES (?, ?)")
          .bind_all(owner, phone)
          .run();
    }
    for (const auto& email : person.emails) {
      db.prepare("INSERT INTO ZABCDEMAILADDRESS (ZOWNER, ZADDRESS) VALUES (?, ?)")
          .bind_all(owner, email)
          .run();
    }
  }
  return file;
}

TEST(HandleKey, ReducesHandlesToTheirKeys) {
  struct Case {
    const char* handle;
    Text key;
  };
  const std::vector<Case> cases{
      {"+1 (212) 555-0100", "2125550100"},
      {"212.555.0100", "2125550100"},
      {"+44 20 7946 0958", "2079460958"},  // more than ten digits: the last ten
      {"12345", "12345"},
      {"  Ann.Lee@Example.COM\t", "ann.lee@example.com"},
      {"\xd9\xa3\xd9\xa4\xd9\xa5", std::nullopt},  // Arabic-Indic digits are not decimal digits here
      {"Apple", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(handle_key(c.handle), c.key) << c.handle;
}

TEST(Databases, ListsEachSourceInPathOrderThenTheSingleFile) {
  Sandbox box;
  const fs::path root = box.path("AddressBook");
  auto b = write_address_book(root / "Sources/B/AddressBook-v22.abcddb", {});
  auto a = write_address_book(root / "Sources/A/AddressBook-v22.abcddb", {});
  auto single = write_address_book(root / "AddressBook-v22.abcddb", {});
  fs::create_directories(root / "Sources/C");                            // an account without a database
  fs::create_directories(root / "Sources/D/AddressBook-v22.abcddb");     // not a file
  box.write("AddressBook/Sources/E/deeper/AddressBook-v22.abcddb", "");  // two folders down

  EXPECT_EQ(databases(root), (std::vector<fs::path>{a, b, single}));
  EXPECT_TRUE(databases(box.path("missing")).empty());
}

TEST(Index, MergesDatabasesWithTheFirstNameForAKeyWinning) {
  Sandbox box;
  const fs::path root = box.path("AddressBook");
  write_address_book(
      root / "Sources/A/AddressBook-v22.abcddb",
      {
          {"Mail", "Row", {}, {}, {"(646) 555-0199"}},  // an address without "@" keys as digits
          {"Ann", "Lee", "Acme", {"212-555-0100"}, {" Ann.Lee@Example.com "}},
          {"Phone", "Row", {}, {"646 555 0199"}, {}},
          {{}, {}, "Acme Tools", {"+1 800 555 0000"}, {}},
          {"  ", "Smith", {}, {"303 555 0111"}, {}},
          {{}, {}, "   ", {"404 555 0122"}, {}},  // no name at all
          {"Shorty", {}, {}, {"12345"}, {}},
          {"Zoë", {}, {}, {}, {"zoe@example.org"}},
          {"Nobody", {}, {}, {"ext."}, {""}},  // no usable handle
      });
  write_address_book(root / "Sources/B/AddressBook-v22.abcddb",
                     {{"Later", "Lee", {}, {"+1 212 555 0100"}, {"ann.lee@example.com"}},
                      {"Ben", {}, {}, {"404.555.0122"}, {}}});
  write_address_book(root / "AddressBook-v22.abcddb", {{"Old", "Book", {}, {"5105550133"}, {}}});

  const Index index = Index::build(databases(root));
  struct Case {
    const char* handle;
    Text name;
  };
  const std::vector<Case> cases{
      {"+1 (212) 555-0100", "Ann Lee"},      // earlier database wins over "Later Lee"
      {"ANN.LEE@example.com  ", "Ann Lee"},  // case and surrounding spaces
      {"(646) 555-0199", "Phone Row"},       // phone rows are read before address rows
      {"8005550000", "Acme Tools"},          // organisation when there is no person's name
      {"303-555-0111", "Smith"},
      {"404-555-0122", "Ben"},  // the blank-named row did not claim the key
      {"12345", "Shorty"},
      {"012345", std::nullopt},  // a short code matches only the same digits
      {"555-12345", std::nullopt},
      {"zoe@example.org", "Zoë"},
      {"510 555 0133", "Old Book"},  // the single database is read too
      {"9175550000", std::nullopt},
      {"Ann Lee", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(index.lookup(c.handle), c.name) << c.handle;
}

TEST(Index, SkipsUnreadableDatabasesAndReadsTheRest) {
  Sandbox box;
  const fs::path root = box.path("AddressBook");
  box.write("AddressBook/Sources/A/AddressBook-v22.abcddb", "this is not a database at all, just bytes");
  box.write("AddressBook/Sources/B/AddressBook-v22.abcddb", "");
  fs::create_directories(root / "Sources/C");
  {
    // Phone rows are readable but the address table is missing: nothing of this file is used.
    Db db = Db::open((root / "Sources/C/AddressBook-v22.abcddb").string());
    db.exec(
        "CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, ZFIRSTNAME, ZLASTNAME, ZORGANIZATION);"
        "CREATE TABLE ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER);"
        "INSERT INTO ZABCDRECORD VALUES (1, 'Half', 'Read', NULL);"
        "INSERT INTO ZABCDPHONENUMBER VALUES (1, '7185550144');");
  }
  fs::create_directories(root / "Sources/D");
  {
    Db db = Db::open((root / "Sources/D/AddressBook-v22.abcddb").string());
    db.exec("CREATE TABLE ZABCDRECORD (Z_PK INTEGER PRIMARY KEY, ZNAME);");
  }
  write_address_book(root / "Sources/E/AddressBook-v22.abcddb", {{"Good", "Book", {}, {"7185550144"}, {}}});

  const Index index = Index::build(databases(root));
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(index.lookup("718-555-0144"), "Good Book");
  EXPECT_EQ(Index::build({box.path("nowhere.abcddb")}).size(), 0u);
}

TEST(Index, NeverOpensTheLiveFileAndLeavesNoCopyBehind) {
  Sandbox box;
  fs::create_directories(box.path("tmp"));
  ScopedEnv tmpdir("TMPDIR", box.path("tmp").c_str());
  const fs::path live =
      write_address_book(box.path("AddressBook-v22.abcddb"), {{"Saved", {}, {}, {"1112223333"}, {}}});

  // A row the Mac has committed only to the log beside the file: reading it would mean opening the
  // live database (or copying its log), which must not happen.
  Db writer = Db::open(live.string());
  writer.exec("PRAGMA wal_autocheckpoint=0;");
  writer.exec(
      "INSERT INTO ZABCDRECORD (Z_PK, ZFIRSTNAME) VALUES (99, 'Logged');"
      "INSERT INTO ZABCDPHONENUMBER (ZOWNER, ZFULLNUMBER) VALUES (99, '4445556666');");
  const std::string bytes_before = box.read("AddressBook-v22.abcddb");
  const std::string log_before = box.read("AddressBook-v22.abcddb-wal");
  const auto mtime_before = fs::last_write_time(live);
  ASSERT_FALSE(log_before.empty());

  const Index index = Index::build({live});
  EXPECT_EQ(index.lookup("111-222-3333"), "Saved");
  EXPECT_EQ(index.lookup("444-555-6666"), std::nullopt);
  EXPECT_EQ(box.read("AddressBook-v22.abcddb"), bytes_before);
  EXPECT_EQ(box.read("AddressBook-v22.abcddb-wal"), log_before);
  EXPECT_EQ(fs::last_write_time(live), mtime_before);
  EXPECT_TRUE(fs::is_empty(box.path("tmp")));
}

TEST(Root, AnOverrideFolderReplacesTheHomeFolderOne) {
  Sandbox box;
  ScopedEnv home("HOME", box.path("home").c_str());
  write_address_book(box.path("home/Library/Application Support/AddressBook/AddressBook-v22.abcddb"),
                     {{"Home", "Book", {}, {"2125550100"}, {}}});
  const fs::path elsewhere = box.path("copied/AddressBook");
  write_address_book(elsewhere / "Sources/A/AddressBook-v22.abcddb",
                     {{"Copied", "Book", {}, {"2125550100"}, {}}});

  EXPECT_EQ(root(std::nullopt), default_root());
  EXPECT_EQ(root(std::filesystem::path()), box.path("home/Library/Application Support/AddressBook"));
  EXPECT_EQ(root(elsewhere), elsewhere);
  // Only the named folder is read: the home folder's book does not leak into the index.
  const Index index = Index::build(databases(root(elsewhere)));
  EXPECT_EQ(index.size(), 1u);
  EXPECT_EQ(index.lookup("+1 212 555 0100"), "Copied Book");
}

TEST(ProcessLookup, BuildsOnceOnFirstKeyedLookupFromManyThreads) {
  Sandbox box;
  fs::create_directories(box.path("tmp"));
  ScopedEnv tmpdir("TMPDIR", box.path("tmp").c_str());
  const auto lookup = lookup_for(box.path("book"));

  // Nothing is read for handles without a key, so this cannot freeze an empty index.
  EXPECT_EQ(lookup("Apple"), std::nullopt);
  EXPECT_EQ(lookup(""), std::nullopt);

  const fs::path book = write_address_book(box.path("book/Sources/X/AddressBook-v22.abcddb"),
                                           {{"Ann", "Lee", {}, {"212-555-0100"}, {}}});

  constexpr int THREADS = 8;
  std::latch start(THREADS);
  std::vector<Text> answers(THREADS);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      answers[static_cast<std::size_t>(i)] = lookup("+1 (212) 555-0100");
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& answer : answers) EXPECT_EQ(answer, "Ann Lee");

  // Built once for the life of the process: later changes to the files are not seen.
  fs::remove(book);
  write_address_book(book, {{"Someone", "Else", {}, {"212-555-0100", "9995550000"}, {}}});
  EXPECT_EQ(lookup("2125550100"), "Ann Lee");
  EXPECT_EQ(lookup("999-555-0000"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(box.path("tmp")));
  // Another folder has its own index.
  EXPECT_EQ(lookup_for(box.path("elsewhere"))("2125550100"), std::nullopt);
}

}  // namespace
}  // namespace ferrowin::sources::contacts
