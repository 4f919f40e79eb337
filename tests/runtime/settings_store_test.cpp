#include "runtime/settings_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace pellorin {
namespace {

QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

void saveDay(const QString& path, const std::string& day) {
  QtSettingsStore store(path);
  store.write("Day", day);
  store.write("Min", "5");
  store.commit();
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path() const { return dir.filePath("Quillmere.conf"); }
};

TEST_F(SettingsStoreTest, TheUsersStoreLivesInTheXdgConfigFolder) {
  qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
  QtSettingsStore store;
  EXPECT_EQ(store.fileName(), dir.filePath("Quillmere/Quillmere.conf"));
}

TEST_F(SettingsStoreTest, ACommittedSaveIsReadByTheNextStoreAsPlainStrings) {
  saveDay(path(), "31");
  EXPECT_TRUE(readFile(path()).contains("[Settings]\nDay=31\nMin=5\n")) << readFile(path()).toStdString();
  QtSettingsStore next(path());
  EXPECT_EQ(next.read("Day"), "31");
  EXPECT_EQ(next.read("Year"), std::nullopt);
}

TEST_F(SettingsStoreTest, AValueWrittenByHandIsReadAsWritten) {
  writeFile(path(), "[Settings]\nDay=07\nCountIn=4\nOther=kept\n");
  QtSettingsStore store(path());
  EXPECT_EQ(store.read("Day"), "07");
  EXPECT_EQ(store.read("CountIn"), "4");
  saveDay(path(), "8");
  EXPECT_TRUE(readFile(path()).contains("Other=kept")) << "a save keeps keys it does not own";
}

TEST_F(SettingsStoreTest, WritesWithoutACommitAreDropped) {
  writeFile(path(), "[Settings]\nDay=3\n");
  {
    QtSettingsStore store(path());
    store.write("Day", "9");
  }
  EXPECT_EQ(readFile(path()), "[Settings]\nDay=3\n");
}

TEST_F(SettingsStoreTest, AFileThatCannotBeParsedIsKeptAsideBeforeASaveReplacesIt) {
  QByteArray garbage(4096, '\0');
  for (int i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  writeFile(path(), garbage);
  saveDay(path(), "12");
  EXPECT_EQ(readFile(path() + ".bad"), garbage);
  EXPECT_EQ(QtSettingsStore(path()).read("Day"), "12");

  saveDay(path(), "13");  // the file is sound now: the copy aside stays as it was
  EXPECT_EQ(readFile(path() + ".bad"), garbage);
}

TEST_F(SettingsStoreTest, AFileReadAtStartIsStillKeptAsideByALaterSave) {
  // The program loads through one store and saves through another; QSettings has parsed
  // the file once by then and caches it for the process.
  QByteArray garbage(4096, '\0');
  for (int i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 7919) % 251);
  writeFile(path(), garbage);
  EXPECT_EQ(QtSettingsStore(path()).read("Day"), std::nullopt);
  saveDay(path(), "12");
  EXPECT_EQ(readFile(path() + ".bad"), garbage);
  EXPECT_EQ(QtSettingsStore(path()).read("Day"), "12");
}

TEST_F(SettingsStoreTest, TheFirstSaveMakesTheFoldersOnItsPath) {
  const QString nested = dir.filePath("config/Quillmere/Quillmere.conf");
  saveDay(nested, "4");
  EXPECT_EQ(QtSettingsStore(nested).read("Day"), "4");
}

TEST_F(SettingsStoreTest, AStoreThatCannotBeReadOrWrittenIsQuietlyEmpty) {
  struct Row {
    const char* name;
    QString path;
  };
  ASSERT_TRUE(QDir(dir.path()).mkdir("Quillmere.conf"));
  writeFile(dir.filePath("plain"), "not a folder");
  const Row rows[] = {
      {"the file is a directory", path()},
      {"the folder is a file", dir.filePath("plain/Quillmere.conf")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    saveDay(row.path, "4");
    EXPECT_EQ(QtSettingsStore(row.path).read("Day"), std::nullopt);
  }
  EXPECT_EQ(readFile(dir.filePath("plain")), "not a folder");
}

}  // namespace
}  // namespace pellorin
