// The layouts that name their host, run against what each record should
// give: for every format and every host a record can hold, the every-domain
// mode puts the record into its host's file, removes exactly the host column
// and one separator, and a one-domain run keeps exactly that file's records.
#include "SplitHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using TTree = std::map<std::string, std::string>;

TTree ReadTree(const std::filesystem::path& Root)
{
    TTree Files;
    for (const auto& Entry : std::filesystem::recursive_directory_iterator(Root))
        if (Entry.is_regular_file())
            Files[std::filesystem::relative(Entry.path(), Root).string()] = ReadFile(Entry.path().string());
    return Files;
}

struct TRun {
    TTree Files;
    std::int64_t Found = 0;
    std::int64_t WrittenFiles = 0;
};

// An every-domain run over Log into {domain}.log.
TRun EachDomain(const std::string& Log, const TSplitOptions& O)
{
    TTempDir Dir;
    WriteFile(Dir / "in.log", Log);
    std::filesystem::create_directory(Dir / "out");
    TPreprocessLog Job;
    ApplyOptions(Job, O);
    Job.FEachDomain = true;
    Job.FFilterDomain = false;
    Job.Run(std::vector<std::string>{Dir / "in.log"}, Dir / "out/{domain}.log", "");
    return {ReadTree(Dir / "out"), Job.FFoundRecords, Job.FWrittenFiles};
}

TEST(HostLayouts, EveryRecordGoesToItsHostWithExactlyTheColumnRemoved)
{
    // A layout, and a record of it: Record holds "{col}" where the host
    // column and its separator stand, Column holds "{h}" where the host's
    // field stands.
    struct TFormat {
        const char* Name;
        std::string Layout; // a format, or "-p vhost"
        std::string Record;
        std::string Column;
    };
    const std::string Stamp = "[16/Dec/2026:10:00:00 +0100]";
    const std::string Request = "\"GET /x HTTP/1.1\"";
    const TFormat Formats[] = {
        {"-p vhost", "-p vhost", "{col}192.0.2.1 - - " + Stamp + " " + Request + " 200 5 \"-\" \"UA x\"", "{h} "},
        {"vhost_combined", "vhost_combined", "{col}192.0.2.1 - - " + Stamp + " " + Request + " 200 5 \"-\" \"UA\"",
         "{h} "},
        {"tabs", "%v\\t%h\\t\"%r\"\\t%>s", "{col}192.0.2.1\t" + Request + "\t200", "{h}\t"},
        {"commas", "%h,%v,\"%r\",%>s", "192.0.2.1,{col}" + Request + ",200", "{h},"},
        {"pipes, host last", "%h|\"%r\"|%>s|%v", "192.0.2.1|" + Request + "|200{col}", "|{h}"},
        {"%t before the host", "%h %t %v \"%r\" %>s", "192.0.2.1 " + Stamp + " {col}" + Request + " 200", "{h} "},
        {"a forwarded-for list before the host", "%h %{X-Forwarded-For}i %v \"%r\"",
         "192.0.2.1 203.0.113.1, 10.0.0.2 {col}" + Request, "{h} "},
        {"a quoted host with fields after it", "%h \"%r\" \"%{User-Agent}i\" \"%v\" %D upstream=%{UPSTREAM}e",
         "192.0.2.1 " + Request + " \"UA \\\"q\\\" x\" {col}123 upstream=10.0.0.5", "\"{h}\" "},
        {"nginx, \\t", "$remote_addr\\t$time_local\\t$http_host\\t\"$request\"",
         "192.0.2.1\t16/Dec/2026:10:00:00 +0100\t{col}" + Request, "{h}\t"},
        {"nginx, \\\" and the host last", "$remote_addr [$time_local] \\\"$request\\\" \\\"$http_host\\\"",
         "192.0.2.1 " + Stamp + " " + Request + "{col}", " \"{h}\""},
        {"%v:%p after the request", "%h %l %u %t \"%r\" %>s %v:%p \"%{Referer}i\"",
         "192.0.2.1 - - " + Stamp + " " + Request + " 200 {col}\"-\"", "{h} "},
        {"[%v]", "[%v] %h \"%r\"", "{col}192.0.2.1 " + Request, "[{h}] "},
        {"\"%{Host}i\"", "%h \"%{Host}i\" \"%r\"", "192.0.2.1 {col}" + Request, "\"{h}\" "},
    };
    // The host fields a record may hold, and the file each belongs to.
    const std::vector<std::pair<std::string, std::string>> Hosts = {
        {"example.com", "example.com"},
        {"www.example.com", "www.example.com"},
        {"example.com.au", "example.com.au"}, // example.com is a prefix of it
        {"Example.COM:8080", "example.com"},
        {"", "_unknown"},
        {"-", "_unknown"},
        {":80", "_unknown"},
        {"[2001:db8::1]:80", "_unknown"}, // not a name a file may have
    };
    const auto Replace = [](std::string Text, const std::string& Field, const std::string& Value) {
        return Text.replace(Text.find(Field), Field.size(), Value);
    };
    for (const TFormat& Format : Formats) {
        SCOPED_TRACE(Format.Name);
        TSplitOptions O;
        O.MixDomains = false;
        if (Format.Layout == "-p vhost")
            O.Provider = "vhost";
        else
            O.LogFormat = Format.Layout;

        std::string Log;
        TTree Kept, Removed; // what -e -k and -e must write
        for (const auto& [Host, File] : Hosts) {
            const std::string Record = Replace(Format.Record, "{col}", Replace(Format.Column, "{h}", Host));
            Log += Record + "\n";
            Kept[File + ".log"] += Record + "\r\n";
            Removed[File + ".log"] += (File == "_unknown" ? Record : Replace(Format.Record, "{col}", "")) + "\r\n";
        }

        O.RemoveDomain = false;
        const TRun WithColumn = EachDomain(Log, O);
        EXPECT_EQ(WithColumn.Files, Kept);
        O.RemoveDomain = true;
        const TRun Each = EachDomain(Log, O);
        EXPECT_EQ(Each.Files, Removed);
        EXPECT_EQ(Each.Found, static_cast<std::int64_t>(Hosts.size()));
        EXPECT_EQ(Each.WrittenFiles, static_cast<std::int64_t>(Removed.size()));

        // One domain keeps what the every-domain mode writes for it.
        O.FilterDomain = true;
        for (const std::string Domain : {"example.com", "www.example.com", "example.com.au", "nosuch.test"}) {
            SCOPED_TRACE(Domain);
            O.Domain = Domain;
            const std::string File = Domain + ".log";
            EXPECT_EQ(Split(Log, O).Output, Each.Files.contains(File) ? Each.Files.at(File) : "");
        }
    }
}

} // namespace
