/*
 * Turns a display key into text. It tries the installed localisation first, then a built-in
 * Chinese table, and finally returns the key itself.
 */
#include "foundation/account/RecognitionDisplayNames.h"

#include "foundation/Localization.h"

#include <map>

std::string RecognitionDisplayNames::text(const std::string& key)
{
    // These keys must equal what displayKey produces: a LanguageCode raw value followed by
    // "_lang_name", or "domain_" followed by a RecDomain raw value. A new language or domain needs
    // a row here.
    static const std::map<std::string, std::string> builtIn = {
        {"cn_lang_name", "普通话"},
        {"cn_x_en_lang_name", "中英混合"},
        {"en_lang_name", "英语"},
        {"ja_lang_name", "日语"},
        {"ko_lang_name", "韩语"},
        {"es_lang_name", "西班牙语"},
        {"ru_lang_name", "俄语"},
        {"fr_lang_name", "法语"},
        {"de_lang_name", "德语"},
        {"it_lang_name", "意大利语"},
        {"cn_cantonese_lang_name", "粤语"},
        {"cn_henanese_lang_name", "河南话"},
        {"cn_hebei_lang_name", "河北话"},
        {"cn_xinanese_sc_lang_name", "四川话"},
        {"cn_xinanese_yn_lang_name", "云南话"},
        {"cn_xinanese_gz_lang_name", "贵州话"},
        {"cn_xinanese_cq_lang_name", "重庆话"},
        {"cn_tianjin_lang_name", "天津话"},
        {"cn_dongbei_lang_name", "东北话"},
        {"cn_gansu_lang_name", "甘肃话"},
        {"cn_shandong_lang_name", "山东话"},
        {"cn_taiyuan_lang_name", "太原话"},
        {"domain_normal", "通用"},
        {"domain_court", "法律"},
        {"domain_edu", "教育"},
        {"domain_finance", "金融"},
        {"domain_medical", "医疗"},
        {"domain_tech", "科技"},
        {"domain_gov", "政务"},
        {"domain_company", "企业"},
        {"domain_ecom", "电商"},
        {"domain_life", "生活"},
    };
    const std::string translated = Localization::localized(key);
    // A result equal to the key, or an empty one, counts as no translation and falls through to
    // the built-in table.
    if (translated != key && !translated.empty())
        return translated;
    const auto it = builtIn.find(key);
    // A key in neither place comes back unchanged.
    return it == builtIn.end() ? key : it->second;
}
