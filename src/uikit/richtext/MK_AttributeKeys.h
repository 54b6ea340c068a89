#pragma once

#include "uikit/text/AttributedString.h"

#include <QPointer>

#include <memory>
#include <vector>

class MK_Accessory;
class MK_Label;
class MK_TapStringAttr;

// The keys under which the rich-text kit keeps its objects in a text, and typed readers
// that give, run by run, every value of the wanted type under a key.
class MK_AttributeKeys {
public:
    MK_AttributeKeys() = delete;

    static QString accessoryKey() { return QStringLiteral("MK_Accessory_AttributeKeyStr"); }
    static QString labelKey() { return QStringLiteral("MK_Label_AttributeKey"); }
    static QString tapKey() { return QStringLiteral("MK_TapStringAttr_Key"); }

    static std::vector<std::shared_ptr<MK_Accessory>> accessories(const AttributedString& text);
    static std::vector<QPointer<MK_Label>> labels(const AttributedString& text);
    static std::vector<std::shared_ptr<MK_TapStringAttr>> tapAttributes(const AttributedString& text);
};
