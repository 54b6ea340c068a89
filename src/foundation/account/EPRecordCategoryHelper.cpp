/*
 * Creates the single helper lazily under a mutex. Its saver is read once through CodableSaver and
 * becomes an empty list when nothing is stored or the stored document fails to decode.
 */
#include "foundation/account/EPRecordCategoryHelper.h"

#include "foundation/account/CodableSaver.h"

#include <memory>
#include <mutex>

namespace {

std::mutex g_mutex;
std::unique_ptr<EPRecordCategoryHelper> g_shared;

} // namespace

EPRecordCategoryHelper::EPRecordCategoryHelper()
    : saver(CodableSaver::getItem<EPRecordCategorySaver>().value_or(EPRecordCategorySaver{}))
{
}

EPRecordCategoryHelper& EPRecordCategoryHelper::shared()
{
    std::lock_guard lock(g_mutex);
    if (!g_shared)
        g_shared.reset(new EPRecordCategoryHelper());
    return *g_shared;
}

void EPRecordCategoryHelper::resetForTesting()
{
    std::lock_guard lock(g_mutex);
    g_shared.reset();
}
