/*
 * Records storage problems from any thread: each report is logged, appended under a mutex to a
 * process-wide list, and then published to subscribers of one shared subject. reported() returns a
 * copy of that list, and resetForTesting() empties it but leaves the subject and its subscribers
 * alone.
 */
#include "foundation/records/StorageProblem.h"

#include "foundation/log/LogHelper.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<StorageProblem> g_reported;

} // namespace

std::string StorageProblem::message() const
{
    switch (kind) {
    case Kind::dataFolderUnusable:
        return "无法写入数据文件夹“" + path + "”，录音无法保存。请检查该文件夹是否存在、是否有写入权限。";
    case Kind::diskFull:
        return "磁盘空间不足，录音已停止。已录下的内容保留在“" + path + "”，释放空间后会归档到录音列表。";
    case Kind::storeKeptAside:
        return "录音数据库已损坏，已改名保存为“" + path + "”，并新建了一个数据库。";
    case Kind::storeNotWritable:
        return "无法写入录音数据库“" + path + "”。录音文件已保留，数据库可写后重新打开应用即可归档。";
    }
    // Reached only when kind holds a value outside the enum; the bare path is then the whole
    // message.
    return path;
}

void StorageProblem::report(StorageProblem problem)
{
    KITLOG("storage problem", problem.message());
    {
        std::lock_guard lock(g_mutex);
        g_reported.push_back(problem);
    }
    // Published after the lock is released, so a subscriber that calls reported() finds the mutex
    // free and this problem already listed.
    reportedSubject().onNext(problem);
}

std::vector<StorageProblem> StorageProblem::reported()
{
    std::lock_guard lock(g_mutex);
    return g_reported;
}

base::rx::PublishSubject<StorageProblem>& StorageProblem::reportedSubject()
{
    static base::rx::PublishSubject<StorageProblem> subject;
    return subject;
}

void StorageProblem::resetForTesting()
{
    std::lock_guard lock(g_mutex);
    g_reported.clear();
}
