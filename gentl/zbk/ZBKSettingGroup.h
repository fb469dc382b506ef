#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "gentl/zbk/ZBKCodec.h"
#include "gentl/zbk/ZBKTypes.h"

namespace zembrak::GenTL {

// A group of settings the camera takes and answers only as a whole: the query that reads it, the shape and
// parser of its answer, and the command that sends it. The command client keeps one cached copy of each
// group; the register port serves the groups' fields through the client.
template <typename T>
struct ZBKSettingGroup {
    using Value = T;

    std::string_view query;
    ZBKCodec::ReplyShape reply;
    ZBKCommandResult (*parse)(std::string_view reply, T& out);
    std::string (*text)(const T& value);
    // The set command counts only when answered "OK" and one more token; the others take any status reply.
    bool setAnsweredOk = false;
    // Carries a field the reply may leave out from the cached group into the query's starting value.
    void (*keep)(T& seed, const T& cached) = nullptr;
};

// Every setting group, one row each.
inline constexpr std::tuple kZBKSettingGroups{
    ZBKSettingGroup<ZBKTriggerSettings>{"GetTriggerMode", ZBKCodec::FixedReply(5),
                                        &ZBKCodec::ParseTriggerMode, &ZBKCodec::SetTriggerModeText},
    ZBKSettingGroup<ZBKBracketSettings>{"GetBracketMode", ZBKCodec::FixedReply(3),
                                        &ZBKCodec::ParseBracketMode, &ZBKCodec::SetBracketModeText},
    ZBKSettingGroup<ZBKFlashSettings>{"GetFlash", ZBKCodec::FixedReply(3), &ZBKCodec::ParseFlash,
                                      &ZBKCodec::SetFlashText},
    ZBKSettingGroup<ZBKAutoFlashSettings>{"GetAutoFlash", ZBKCodec::FixedReply(5), &ZBKCodec::ParseAutoFlash,
                                          &ZBKCodec::SetAutoFlashText},
    // Firmware answers GetALC in two layouts, with up to three optional tokens. A reply without a P factor
    // keeps the cached one, or else the caller's.
    ZBKSettingGroup<ZBKALCSettings>{
        .query = "GetALC",
        .reply = {8, 11, ZBKCodec::kBlankDelimiters, false},
        .parse = &ZBKCodec::ParseALC,
        .text = &ZBKCodec::SetALCText,
        .keep = [](ZBKALCSettings& seed, const ZBKALCSettings& cached) { seed.pFactor = cached.pFactor; }},
    ZBKSettingGroup<ZBKALCArea>{"GetALCArea", ZBKCodec::FixedReply(5), &ZBKCodec::ParseALCArea,
                                &ZBKCodec::SetALCAreaText},
    ZBKSettingGroup<ZBKAWBSettings>{"GetAWB", ZBKCodec::FixedReply(8), &ZBKCodec::ParseAWB,
                                    &ZBKCodec::SetAWBText},
    ZBKSettingGroup<ZBKDefogSettings>{"GetDefog", ZBKCodec::FixedReply(4, ZBKCodec::kBlankCommaDelimiters),
                                      &ZBKCodec::ParseDefog, &ZBKCodec::SetDefogText},
    ZBKSettingGroup<ZBKZoomFocus>{"GetZoomFocusPosition", ZBKCodec::FixedReply(3),
                                  &ZBKCodec::ParseZoomFocusPosition, &ZBKCodec::SetZoomFocusPositionText,
                                  true},
    ZBKSettingGroup<ZBKOSDFormat>{"GetCustomOSDFormat",
                                  ZBKCodec::FixedReply(6, ZBKCodec::kBlankCommaDelimiters),
                                  &ZBKCodec::ParseCustomOSDFormat, &ZBKCodec::SetCustomOSDFormatText},
};

template <typename T>
constexpr const ZBKSettingGroup<T>& ZBKSettingGroupOf() {
    return std::get<ZBKSettingGroup<T>>(kZBKSettingGroups);
}

}  // namespace zembrak::GenTL
