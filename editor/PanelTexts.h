#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cw
{

class Engine;

// One text of the panel in both languages, UTF-8. Where the two are the
// same, both point at one literal.
struct PanelText
{
    const char* en;
    const char* ja;

    constexpr const char* pick (bool japanese) const noexcept { return japanese ? ja : en; }
};

// Every text of the panel, in one table, so that the glyph test sees each one.
#define MORVANIX_PANEL_TEXTS(X) \
    X (qrClose,            "Close", "閉じる") \
    X (qrOpen,             "App QR", "App QR") \
    X (qrTooltip,          "App Store QR code", "App StoreのQRコード") \
    X (routeProtected,     "Bounce protected · Dry audio to DAW output", "バウンス保護中 · DAW出力へ原音を送出") \
    X (routeBypassed,      "Bypassed · Dry audio to DAW output", "バイパス中 · DAW出力へ原音を送出") \
    X (routeSilent,        "Silent · Turn off to hear the DAW output", "無音 · オフにするとDAW出力に戻ります") \
    X (routeIosPlaying,    "iPhone / iPad playing · DAW output muted", "iPhone / iPad で再生 · DAW出力は消音") \
    X (routeDawPlaying,    "Playing through DAW output", "DAW出力で再生") \
    X (routeConnectUsb,    "DAW output · Connect USB to switch", "DAW出力 · USB接続後に切り替え可能") \
    X (routeRateOff,       "Unsupported rate · iOS unavailable", "非対応レート・iOSに切替不可") \
    X (routeRateOn,        "Unsupported rate · Off restores DAW audio", "非対応レート・オフでDAW出力に戻す") \
    X (routeButton,        "Monitor on iOS", "iOSでモニター") \
    X (routeButtonRateOff, "Unsupported", "非対応レート") \
    X (routeButtonRateOn,  "Rate · Turn off", "非対応・オフへ") \
    X (protectionOffline,  "Auto protection · Codec and delay compensation off", "自動保護中 · コーデックと遅延補正はオフ") \
    X (protectionOn,       "Protection on · Turn off after bounce to resume monitoring", "保護中 · バウンス終了後にオフで試聴を再開") \
    X (protectionOff,      "Enable before real-time bounce · Auto on offline signal", "リアルタイムは事前にオン · オフライン通知時は自動") \
    X (bounceButton,       "Bounce protection", "バウンス保護") \
    X (alignButton,        "Match DAW output latency to iOS", "DAW出力の遅延をiOSに合わせる") \
    X (delayTitle,         "DAW delay in milliseconds", "DAW出力の遅延（ミリ秒）") \
    X (languageName,       "English", "日本語") \
    X (languageTitle,      "Language", "表示言語") \
    X (aboutButton,        "Morvanix", "Morvanix") \
    X (aboutTooltip,       "About Morvanix and update settings", "Morvanixについて・更新設定") \
    X (updatePrefix,       "Update ", "更新あり ") \
    X (updateSuffix,       " ↗", " ↗") \
    X (showDetails,        "Show details", "詳細を表示") \
    X (compactView,        "Compact view", "コンパクト表示") \
    X (disconnect,         "Disconnect", "USB切断") \
    X (stopRetries,        "Stop retries", "接続を停止") \
    X (reconnect,          "Reconnect", "接続を再開") \
    X (linkRatePaused,     "Unsupported rate · USB audio paused", "非対応レート · USB音声送信を停止") \
    X (linkProtected,      "USB connected · Streaming paused", "USB接続済 · 送信停止") \
    X (linkWaitingSignal,  "USB connected · Waiting for signal", "USB接続済 · 信号待ち") \
    X (linkOff,            "USB auto-connect off", "USB自動接続オフ") \
    X (streaming,          "USB streaming", "USB 送信中") \
    X (streamingMeters,    "USB meters", "USBメーター送信中") \
    X (streamingSynced,    " · synced · ", " · 同期通信 · 欠落 ") \
    X (streamingNoSync,    " · no sync · ", " · 同期なし · 欠落 ") \
    X (streamingDropped,   " dropped", "") \
    X (transportPlay,      "PLAY", "再生") \
    X (transportStop,      "STOP", "停止") \
    X (dash,               "—", "—") \
    X (timecodeValid,      "   TC ✓", "   TC ✓") \
    X (timecodeInvalid,    "   TC —", "   TC —") \
    X (linkStatus0,        "Waiting for USB connection", "USB 自動接続待ち") \
    X (linkStatus1,        "Apple USB service unavailable", "Apple USBサービスに接続不可") \
    X (linkStatus2,        "Could not list USB devices", "USB端末一覧の取得失敗") \
    X (linkStatus3,        "No device found. Check trust settings.", "端末なし・信頼設定を確認") \
    X (linkStatus4,        "Connect one USB device at a time", "USB端末を1台にしてください") \
    X (linkStatus5,        "Open Morvanix on your iOS device", "iOSアプリを開いてください") \
    X (linkStatus6,        "No app reply. Check other connections.", "アプリ応答なし・他の接続を確認") \
    X (linkStatus7,        "Disconnected. Waiting to reconnect.", "USB切断・再接続待ち") \
    X (linkStatus8,        "No reply to the connection request", "USB接続要求への応答なし") \
    X (linkStatus9,        "Incompatible app protocol", "アプリの通信形式が不一致") \
    X (linkStatusOther,    "USB link error", "USBリンクエラー") \
    X (qualityLinkOn,      "Linked. The next change applies to both outputs.", "リンク中。次の変更を両方の出力に適用します。") \
    X (qualityLinkOff,     "Link DAW and iOS quality for the next change.", "DAWとiOSの次の音質変更を連動します。") \
    X (qualityLinkTitle,   "Link DAW and iOS quality", "DAWとiOSの音質をリンク") \
    X (qualityLinkButton,  "LINK", "LINK") \
    X (statusAutoProtect,  "Auto protect", "自動保護中") \
    X (statusProtected,    "Protected", "保護中") \
    X (statusBypassed,     "Bypassed", "バイパス中") \
    X (headingOutput,      "Output", "出力") \
    X (codecOffDry,        "Codec OFF · Dry", "コーデックOFF · 原音") \
    X (codecOff,           "OFF", "OFF") \
    X (bitrateDry,         "Dry", "原音") \
    X (iosPaused,          "Paused", "停止中") \
    X (targetAuto,         "Auto", "自動") \
    X (targetSafe,         "Safe", "保護") \
    X (targetBypassed,     "BYP", "BYP") \
    X (targetLinked,       "LINK", "LINK") \
    X (targetDaw,          "DAW", "DAW") \
    X (targetIos,          "iOS", "iOS") \
    X (targetTooltip,      "Edit target and bounce protection", "変更先とバウンス保護") \
    X (statusFailed,       "Failed", "変換失敗") \
    X (statusPreparing,    "Preparing", "準備中") \
    X (statusSynced,       "USB Synced", "USB 同期済み") \
    X (statusSyncing,      "USB Syncing", "USB 同期中") \
    X (statusOutput,       "Output", "出力先") \
    X (headingMixed,       "Bitrate / Format", "ビットレート / 形式") \
    X (headingBitrate,     "Bitrate", "ビットレート") \
    X (headingFormat,      "Format", "フォーマット") \
    X (qualityFailed,      "Cannot apply this format. Choose another.", "変換できません。別の形式をお選びください。") \
    X (tooltipDaw,         "DAW   ", "DAW   ") \
    X (tooltipIos,         "\niOS     ", "\niOS     ") \
    X (codecOffline,       "Offline", "未接続") \
    X (codecMixed,         "Mixed", "個別設定") \
    X (codecWord,          "Codec", "コーデック") \
    X (rowDaw,             "DAW", "DAW") \
    X (rowIos,             "iOS", "iOS") \
    X (msUnit,             "ms", "ms") \
    X (delayHintShort,     "Measured delay (0–250 ms)", "実測した時間差（0〜250 ms）") \
    X (delayHintLong,      "Enter the measured time difference (0–250 ms)", "実測した時間差を入力（0〜250 ms）") \
    X (switchOn,           "ON", "オン") \
    X (switchOff,          "OFF", "オフ") \
    X (qrTitle,            "Morvanix  /  App Store", "Morvanix  /  App Store") \
    X (qrHint,             "Scan with the camera on your iPhone or iPad", "iPhone・iPadのカメラで読み取ってください") \
    X (checkUpdates,       "Check updates", "更新を確認") \
    X (menuLinked,         "DAW + iOS (Link)", "DAW + iOS（リンク）") \
    X (menuDawOnly,        "DAW only", "DAW のみ") \
    X (menuIosOnly,        "iOS only", "iOS のみ")

namespace text
{
#define MORVANIX_DECLARE_TEXT(name, english, japanese) inline constexpr PanelText name { english, japanese };
    MORVANIX_PANEL_TEXTS (MORVANIX_DECLARE_TEXT)
#undef MORVANIX_DECLARE_TEXT

#define MORVANIX_LIST_TEXT(name, english, japanese) &name,
    inline constexpr const PanelText* all[] = { MORVANIX_PANEL_TEXTS (MORVANIX_LIST_TEXT) };
#undef MORVANIX_LIST_TEXT
}

// The link line's sentence for a LinkStatus code while the link is enabled
// but not up. A code outside 0 to -9 (the link sets none) reads as a
// general link error. [any thread]
const char* linkStatusText (int32_t code, bool japanese) noexcept;

// The engine state one refresh works from: loaded once, then only derived.
struct PanelState
{
    bool linkEnabled = false;
    bool linkUp = false;        // link enabled and the link thread's linkUp
    bool offline = false;
    bool protect = false;       // offline or bounce protection
    bool bypassed = false;
    bool routeOn = false;
    bool rateLinkable = false;
    bool routedToIos = false;   // route on, not protected, not bypassed
    bool silent = false;        // routed to iOS with nothing able to play there
    bool clockSynced = false;
    bool alignEnabled = false;
    int32_t linkStatus = 0;
    int32_t sampleRate = 0;     // Hz, 0 = unusable
    int32_t delayMs = 0;
    uint32_t blockHeaderFlags = 0;
    uint64_t lastPacketNs = 0;  // steady clock, 0 = none yet
    uint64_t droppedPackets = 0;
};

// Atomic loads of everything a refresh shows. [message thread] lock-free
PanelState readPanelState (const Engine& engine) noexcept;

// The derived terms from the raw values already in `s`.
PanelState derivePanelState (PanelState s) noexcept;

// A last packet at most 499,999,999 ns before `nowNs`; one stamped later
// than now is not recent (the unsigned difference wraps).
constexpr bool isRecentPacket (uint64_t nowNs, uint64_t lastPacketNs) noexcept
{
    return lastPacketNs != 0 && nowNs - lastPacketNs <= 499999999u;
}

const char* routeText (const PanelState&, bool japanese) noexcept;
const char* routeButtonText (const PanelState&, bool compact, bool japanese) noexcept;
bool isRouteButtonEnabled (const PanelState&) noexcept;
const char* protectionText (const PanelState&, bool japanese) noexcept;
const char* connectText (const PanelState&, bool japanese) noexcept;
uint32_t linkColour (const PanelState&) noexcept; // 0xRRGGBB

// The USB link line. Allocates: [message thread]
std::string linkText (const PanelState&, uint64_t nowNs, bool japanese);

// A sample rate in kHz as the C locale's "%g kHz" prints it, whatever the
// process's locale: "48 kHz", "44.1 kHz", "0 kHz".
std::string kilohertzText (uint32_t hz);

// Rate, transport state and timecode mark: "48 kHz   PLAY   TC ✓".
std::string transportText (const PanelState&, bool japanese);

// The delay field's text as a delay in ms: digits only (after ASCII white
// space is trimmed at both ends), saturating at 250 however many digits;
// nullopt for an empty text or any other character. [any thread]
std::optional<int> parseDelayText (std::string_view text) noexcept;

// Panel state colours, 0xRRGGBB, drawn fully opaque.
namespace colour
{
    constexpr uint32_t protect = 0xBB9AF4;  // protected, bypassed, preparing
    constexpr uint32_t failed  = 0xFF796F;  // failed, silent
    constexpr uint32_t synced  = 0x45DEDD;  // synced, link up
    constexpr uint32_t neutral = 0xAAB6C0;
}

} // namespace cw
