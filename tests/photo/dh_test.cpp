// The Huaray photo module on the Huaray SDK stand-in: photos with manual and automatic
// exposure, time-outs, every result code with its log line, file names, the written
// images against the test pattern, a second caller, the camera count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "IMVApi.h"
#include "camera_sdk/huaray_standin/huaray_control.h"
#include "common/child.h"
#include "common/driver_log_capture.h"
#include "common/late.h"
#include "dh_takephoto/dh_photo.h"
#include "photo/photo_support.h"
#include "photo/seams.h"
#include "photo/twin_checks.h"
#include "swapi/swmem.h"

namespace {

using Call = huaray_standin::Call;
using Clock = std::chrono::steady_clock;
using phototest::Format;
using std::chrono::milliseconds;

camsim::CameraSpec huarayCamera(uint32_t type = typeU3vCamera, const char* vendor = "Huaray Technology") {
    camsim::CameraSpec s;
    s.vendor = vendor;
    s.model = "A5201MU150";
    s.serial = "HR0001";
    s.type = type;
    s.exposures = {8000.0};
    return s;
}

camsim::CameraSpec otherCamera() {
    camsim::CameraSpec s = huarayCamera(typeU3vCamera, "Basler");
    s.model = "acA1300";
    s.serial = "BA0009";
    return s;
}

class DhPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        huaray_standin::Reset();
        testlog::Clear();
        photoseams::Reset();
        takephoto::SetTimingsForTest(phototest::kFastTimings);
        phototest::RealClock();
        lockPath_ = phototest::LockFilePath("dh_takephoto.lock");
    }
    void TearDown() override {
        takephoto::SetTimingsForTest({});
        phototest::RealClock();
        EXPECT_EQ(takephoto::FinishesUnderWay(), 0);  // no photo is left to finish
        EXPECT_EQ(photoseams::StrayGives(), 0);       // no semaphore given after its destroy
        photoseams::Reset();
        EXPECT_EQ(huaray_standin::LiveHandles(), 0);
        EXPECT_FALSE(std::filesystem::exists(lockPath_));
        huaray_standin::Reset();
    }
    std::string P(const std::string& name) const { return dir_ / name; }

    testutil::TempDir dir_;
    std::string lockPath_;
};

// Calls in the order given, each somewhere after the one before.
void expectCallsInOrder(const std::vector<std::string>& want) {
    const auto calls = huaray_standin::Calls();
    size_t at = 0;
    for (const auto& w : want) {
        while (at < calls.size() && calls[at] != w) ++at;
        ASSERT_LT(at, calls.size()) << "missing or out of order: " << w;
        ++at;
    }
}

int countCalls(const std::string& name) {
    int n = 0;
    for (const auto& c : huaray_standin::Calls()) n += c == name;
    return n;
}

// When the stand-in received the first call `text` (the epoch when none came).
Clock::time_point callAt(const std::string& text) {
    for (const auto& c : huaray_standin::TimedCalls())
        if (c.text == text) return c.at;
    ADD_FAILURE() << "no call " << text;
    return {};
}

// The module and its stand-in for the checks both makers share.
phototest::MakerUnderTest huaray() {
    phototest::MakerUnderTest m;
    m.tag = "HrTakePhoto";
    m.timedOut = -9;
    m.camera = [] { return huarayCamera(); };
    m.plug = [](const camsim::CameraSpec& spec) {
        huaray_standin::Reset();
        huaray_standin::AddCamera(spec);
    };
    m.takePhoto = [](const std::string& path, int timeoutSeconds) {
        return DH_TakePhoto(PhotoFormatBmp, path.c_str(), timeoutSeconds, nullptr);
    };
    m.callAt = callAt;
    m.calls = huaray_standin::Calls;
    m.closingCalls = {"StopGrabbing", "Close", "DestroyHandle"};
    m.heldBySdk = huaray_standin::LiveHandles;
    m.delayTrigger = [](int ms) { huaray_standin::SetCallDelay(Call::ExecuteCommandFeature, ms); };
    m.delayEncoding = [](int ms) { huaray_standin::SetCallDelay(Call::PixelConvert, ms); };
    m.stalls = huaray_standin::Stalls;
    m.probe = {PHOTO_PROBE, "dh"};
    return m;
}

TEST_F(DhPhoto, ManualExposureSavesTheFirstFrameAndReportsTheCamera) {
    huaray_standin::AddCamera(otherCamera());
    auto cam = huaray_standin::AddCamera(huarayCamera());
    DhPhotoInfo info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(DH_TakePhoto(PhotoFormatBmp, P("shot").c_str(), 5, &info), 0);

    const auto image = phototest::Decode(P("shot.bmp"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 48);
    EXPECT_EQ(phototest::MaxDifference(*image, camsim::kMono8, 1), 0);
    EXPECT_STREQ(info.modelName, "A5201MU150");
    EXPECT_STREQ(info.serialNumber, "HR0001");
    EXPECT_EQ(info.exposureTime, 8000.0);
    EXPECT_TRUE(phototest::Messages("error").empty());
    EXPECT_EQ(countCalls("PixelConvert 35127316"), 1);  // RGB8, 0x02180014
    const auto calls = huaray_standin::Calls();
    const std::vector<std::string> opening = {"EnumDevices 3",
                                              "CreateHandle 0 1",
                                              "Open",
                                              "SetEnumFeatureSymbol TriggerSelector FrameStart",
                                              "SetEnumFeatureSymbol TriggerSource Software",
                                              "SetEnumFeatureSymbol TriggerMode On",
                                              "GetEnumFeatureSymbol ExposureAuto",
                                              "AttachGrabbing",
                                              "StartGrabbing",
                                              "ExecuteCommandFeature TriggerSoftware"};
    ASSERT_GE(calls.size(), opening.size() + 4);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + opening.size()), opening);
    const std::vector<std::string> closing = {"StopGrabbing", "GetDoubleFeatureValue ExposureTime", "Close",
                                              "DestroyHandle"};
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()), closing);
    EXPECT_GE(phototest::CountMessages("[HrTakePhoto] 触发一次拍照"), 1);
    EXPECT_EQ(phototest::CountMessages("[HrTakePhoto] +++GetOneFrame+++, Width[64], Height[48], FrameNum[1], "
                                       "FrameLen[3072], PixelType[0x01080001]"),
              1);
    for (const auto& r : testlog::Records()) EXPECT_EQ(r.file, "takephoto");
    const auto threads = photoseams::ThreadsRequested();
    ASSERT_EQ(threads.size(), 1u);  // the trigger thread
    EXPECT_EQ(threads[0].name, "PhotoProc");
    EXPECT_EQ(threads[0].priority, 50);
    EXPECT_EQ(threads[0].stackSize, 65536);
}

// The real-time runs of the settle rule: triggers a second apart, each second waited
// as ten steps of 100 ms (asked of the driver layer's sleep exactly so), never less
// between two triggers by the stand-in's clock, and below 1100 ms (the period 10 %
// longer) in the quickest period of up to three photos: a loaded machine holds the
// trigger thread back now and then, not in every period.
TEST_F(DhPhoto, AutoExposureSteadySavesTheFourthFrameAboutThreeSecondsAfterTheFirstTrigger) {
    takephoto::SetTimingsForTest({});
    constexpr milliseconds kPeriod{1000}, kTenPercentLonger{1100};
    std::shared_ptr<camsim::Camera> cam;
    DhPhotoInfo info{};
    Clock::time_point returned;
    const Clock::duration quickest = testutil::QuickestWithin(3, kTenPercentLonger, [&]() -> Clock::duration {
        huaray_standin::Reset();
        testlog::Clear();
        photoseams::Reset();
        std::filesystem::remove(P("auto.jpg"));
        camsim::CameraSpec spec = huarayCamera();
        spec.autoExposure = true;
        spec.exposures = {12000.0};
        cam = huaray_standin::AddCamera(spec);
        info = {};
        EXPECT_EQ(DH_TakePhoto(PhotoFormatJpg, P("auto").c_str(), 10, &info), 0);
        returned = Clock::now();
        const auto triggers =
            phototest::TimesOf(huaray_standin::TimedCalls(), "ExecuteCommandFeature TriggerSoftware");
        if (triggers.size() != 4u) {
            ADD_FAILURE() << triggers.size() << " triggers, not 4";
            return std::chrono::hours(1);
        }
        Clock::duration shortest = Clock::duration::max();
        for (size_t i = 1; i < triggers.size(); ++i) {
            SCOPED_TRACE(i);
            const Clock::duration period = triggers[i] - triggers[i - 1];
            EXPECT_GE(period, kPeriod);
            shortest = std::min(shortest, period);
            EXPECT_EQ(photoseams::DelaysBetween(triggers[i - 1], triggers[i]), std::vector<int32_t>(10, 100));
        }
        return shortest;
    });
    std::printf("[ FIGURE ] Huaray trigger period: %.1f ms (quickest)\n",
                std::chrono::duration<double, std::milli>(quickest).count());
    EXPECT_LT(quickest, kTenPercentLonger);
    const auto frames = cam->FrameStarts();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_LT(returned - frames[3], milliseconds(700));  // the trigger thread's wait cut short
    const auto image = phototest::Decode(P("auto.jpg"));
    ASSERT_TRUE(image);
    EXPECT_EQ(phototest::MarkedFrame(*image), 4u);
    EXPECT_EQ(phototest::CountMessages("等待曝光完成, ExposureTime = 12000.00us"), 4);
    EXPECT_EQ(info.exposureTime, 12000.0);
}

// Product timings: the saving callback stops the trigger thread in the middle of its
// 1000 ms wait, which looks for a stop every 100 ms, so the call ends soon after its
// frame and not a trigger period later.
TEST_F(DhPhoto, ManualExposureAtProductTimingsReturnsSoonAfterItsFrame) {
    takephoto::SetTimingsForTest({});
    auto cam = huaray_standin::AddCamera(huarayCamera());
    ASSERT_EQ(DH_TakePhoto(PhotoFormatBmp, P("p").c_str(), 5, nullptr), 0);
    const auto returned = Clock::now();
    const auto frames = cam->FrameStarts();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_LT(returned - frames[0], milliseconds(700));
    EXPECT_EQ(cam->Triggers(), 1u);
}

// The callback stops the trigger thread before it saves: a save that lasts ten trigger
// periods brings no further trigger (nor a further exposure of the camera). A period of
// 200 ms, so that only a frame delayed that long by a loaded machine lets one more
// trigger come before the stop; without the stop there would be ten.
TEST_F(DhPhoto, SlowSaveBringsNoFurtherTrigger) {
    constexpr int32_t kPeriodMs = 200;
    takephoto::SetTimingsForTest({.triggerPeriodMs = kPeriodMs, .pauseStepMs = 10, .fetchTimeoutMs = 60});
    auto cam = huaray_standin::AddCamera(huarayCamera());
    huaray_standin::SetCallDelay(Call::PixelConvert, 10 * kPeriodMs);
    ASSERT_EQ(DH_TakePhoto(PhotoFormatBmp, P("slow").c_str(), 5, nullptr), 0);
    EXPECT_LE(cam->Triggers(), 2u);
    EXPECT_EQ(phototest::CountMessages("[HrTakePhoto] 触发一次拍照"), static_cast<int>(cam->Triggers()));
}

// A trigger call that hangs keeps the trigger thread from seeing a stop: it is ended
// by force 3000 ms after its stop, whether the saving callback stops it (the frame is
// then saved) or the caller after its time-out. Timed from the frame's start (the
// callback stops the thread first) or the time-out line to the end of the trigger call,
// cut short, by the stand-in's own clock.
TEST_F(DhPhoto, TriggerThreadHangingInATriggerIsEnded3000msAfterItsStop) {
    constexpr int kTries = 3;
    milliseconds quickest = milliseconds::max();
    for (int t = 0; t < kTries && quickest > milliseconds(3000 + 250); ++t) {
        huaray_standin::Reset();
        auto cam = huaray_standin::AddCamera(huarayCamera());
        huaray_standin::SetCallDelay(Call::ExecuteCommandFeature, 20000);
        EXPECT_EQ(DH_TakePhoto(PhotoFormatBmp, P("hang").c_str(), 10, nullptr), 0);
        const auto frames = cam->FrameStarts();
        const auto stalls = huaray_standin::Stalls();
        ASSERT_EQ(frames.size(), 1u);
        ASSERT_EQ(stalls.size(), 1u);
        EXPECT_FALSE(stalls[0].ranOut);
        const auto stop = std::chrono::duration_cast<milliseconds>(stalls[0].ended - frames[0]);
        EXPECT_GE(stop, milliseconds(3000));
        quickest = std::min(quickest, stop);
        EXPECT_EQ(cam->Triggers(), 1u);
        EXPECT_EQ(phototest::MarkedFrame(*phototest::Decode(P("hang.bmp"))), 1u);
        std::filesystem::remove(P("hang.bmp"));
    }
    EXPECT_LE(quickest, milliseconds(3000 + 250));
    phototest::CheckThreadHungInATriggerIsEndedAfterItsStopTime(huaray(), dir_.Path());
}

// A save that hangs (a stuck USB or network file system) past the caller's time-out:
// the call gives the time-out result 3000 ms after its own time ran out, while the save
// still hangs. Until the save ends the photo keeps its lock (a second photo, in this
// process or another, hears that the camera is busy), and the image file it writes is
// not inherited by programs started meanwhile. Once the save ends, grabbing stops (it
// waited for the saving callback), the camera is closed, and nothing of the photo is
// left in the process, round after round.
TEST_F(DhPhoto, SaveThatHangsEndsTheCallInTimeAndLeavesNothingOnceItEnds) {
    phototest::CheckSavesThatHang(huaray(), dir_.Path(), lockPath_);
}

// A save still under way when the call returns writes the file the call named, even when
// the caller's path text has been reused meanwhile.
TEST_F(DhPhoto, SaveOutlastingTheCallKeepsItsPath) {
    phototest::CheckSaveOutlastingTheCallKeepsItsPath(huaray(), dir_.Path(), lockPath_);
}

// A save that comes free just as the caller gives up on it: the call still gives the
// time-out result, the save completes its file, and the photo is cleaned up after it.
TEST_F(DhPhoto, SaveFreedAsTheCallGivesUpCompletesAndIsCleanedUp) {
    phototest::CheckSaveFreedAsTheCallGivesUp(huaray(), dir_.Path(), lockPath_);
}

// With a memory container installed, the RGB buffer of the save comes from it, tagged
// as the photo modules' own, and goes back to it.
TEST_F(DhPhoto, RgbBufferComesFromTheInstalledContainer) {
    camsim::CameraSpec spec = huarayCamera();
    spec.width = 200;  // 60000 bytes of RGB
    spec.height = 100;
    huaray_standin::AddCamera(spec);
    std::vector<unsigned char> region(1 << 20);
    ASSERT_EQ(sw_heap_init(region.data(), static_cast<int32_t>(region.size()), 16), 1);
    const int rc = DH_TakePhoto(PhotoFormatBmp, P("c.bmp").c_str(), 5, nullptr);
    int liveBlocks = 0;
    const int32_t highWater = sw_heap_check(
        [](const char*, int32_t, void*, int32_t, void* user) {
            ++*static_cast<int*>(user);
            return 0;
        },
        &liveBlocks);
    sw_heap_exit();
    EXPECT_EQ(rc, 0);
    EXPECT_GE(highWater, 60000);
    EXPECT_EQ(liveBlocks, 0);
    EXPECT_EQ(photoseams::PhotoAllocations(), 1);  // no file name buffer: the path has its extension
    const auto image = phototest::Decode(P("c.bmp"));
    ASSERT_TRUE(image);
    EXPECT_EQ(phototest::MaxDifference(*image, camsim::kMono8, 1), 0);
}

TEST_F(DhPhoto, ExposureOffInAnyCaseIsManual) {
    camsim::CameraSpec spec = huarayCamera();
    spec.exposureAutoSymbol = "OFF";
    spec.exposures = {100.0, 5000.0, 9000.0};  // would never settle in time
    huaray_standin::AddCamera(spec);
    ASSERT_EQ(DH_TakePhoto(PhotoFormatBmp, P("m").c_str(), 5, nullptr), 0);
    EXPECT_EQ(phototest::MarkedFrame(*phototest::Decode(P("m.bmp"))), 1u);
    EXPECT_EQ(phototest::CountMessages("等待曝光完成"), 0);
}

TEST_F(DhPhoto, SettleRuleOnTheCameraPath) {
    struct Case {
        const char* name;
        std::vector<double> exposures;
        bool cycle;
        std::vector<int64_t> clock;  // the start, then one read per frame
        uint64_t savedFrame;
    } cases[] = {
        {"steady", {7000.0}, false, {0}, 4},
        {"settling after a jump", {2000, 2000, 9000, 9030, 9060, 9060, 9060}, false, {0}, 6},
        {"never settling: the frame once more than 179999 ms passed",
         {1000, 3000},
         true,
         {0, 1000, 2000, 179999, 180000},
         4},
        {"a settled run ended early by the limit", {5000.0}, false, {0, 1, 180000}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        huaray_standin::Reset();
        testlog::Clear();
        camsim::CameraSpec spec = huarayCamera();
        spec.autoExposure = true;
        spec.exposures = c.exposures;
        spec.cycleExposures = c.cycle;
        huaray_standin::AddCamera(spec);
        phototest::ScriptClock(c.clock);
        const std::string name = Format("settle%llu", static_cast<unsigned long long>(c.savedFrame));
        ASSERT_EQ(DH_TakePhoto(PhotoFormatBmp, P(name).c_str(), 10, nullptr), 0);
        const auto image = phototest::Decode(P(name + ".bmp"));
        ASSERT_TRUE(image);
        EXPECT_EQ(phototest::MarkedFrame(*image), c.savedFrame);
        EXPECT_EQ(phototest::CountMessages("等待曝光完成"), static_cast<int>(c.savedFrame));
        std::filesystem::remove(P(name + ".bmp"));
    }
}

// The wait for the frame is the caller's time-out: -9 at once for 0 and after 1000 ms for
// 1 s, before the frame comes; below 0 it waits for ever, and a time-out whose
// milliseconds overflow 32 bits does not wrap.
TEST_F(DhPhoto, TimeOuts) { phototest::CheckTimeOuts(huaray(), dir_.Path()); }

struct CodeCase {
    const char* name;
    std::function<void()> setup;
    int format;
    const char* file;  // in the test's directory; nullptr: a NULL path
    int timeoutSeconds;
    int result;
    std::vector<std::string> errors;  // the error lines, in order
};

TEST_F(DhPhoto, EveryResultCodeWithItsLogLine) {
    auto plain = [] { huaray_standin::AddCamera(huarayCamera()); };
    auto failing = [plain](Call call, int code, int skip = 0) {
        return [=] {
            plain();
            huaray_standin::Inject(call, code, skip);
        };
    };
    const CodeCase cases[] = {
        {"enumeration fails",
         failing(Call::EnumDevices, -321),
         1,
         "x",
         5,
         -321,
         {"[HrTakePhoto] 枚举相机,执行错误, errCode=-321!!"}},
        {"no camera", [] {}, 1, "x", 5, -3, {"[HrTakePhoto] 没有相机,数量=0!!"}},
        {"no entry list",
         [plain] {
             plain();
             huaray_standin::SetListWithoutEntries(true);
         },
         1,
         "x",
         5,
         -4,
         {"[HrTakePhoto] unexpected internal error, failed to obtain camera information!!"}},
        {"unknown type ahead of a Huaray camera",
         [plain] {
             huaray_standin::AddCamera(huarayCamera(7));
             plain();
         },
         1,
         "x",
         5,
         -5,
         {"[HrTakePhoto] unexpected internal error, unknown camera type(7)!!"}},
        {"only another vendor",
         [] { huaray_standin::AddCamera(otherCamera()); },
         1,
         "x",
         5,
         -6,
         {"[HrTakePhoto] 没有找到 \"Huaray Technology\" 的相机!!"}},
        {"handle refused",
         failing(Call::CreateHandle, -331),
         1,
         "x",
         5,
         -331,
         {"[HrTakePhoto] 打开相机时发生错误, errCode=-331!!"}},
        {"open refused",
         failing(Call::Open, -332),
         1,
         "x",
         5,
         -332,
         {"[HrTakePhoto] 打开相机时发生错误, errCode=-332!!"}},
        {"trigger selector refused",
         failing(Call::SetEnumFeatureSymbol, -341, 0),
         1,
         "x",
         5,
         -341,
         {"[HrTakePhoto] 设置相机时发生错误, errCode=-341!!"}},
        {"trigger source refused",
         failing(Call::SetEnumFeatureSymbol, -342, 1),
         1,
         "x",
         5,
         -342,
         {"[HrTakePhoto] 设置相机时发生错误, errCode=-342!!"}},
        {"trigger mode refused",
         failing(Call::SetEnumFeatureSymbol, -343, 2),
         1,
         "x",
         5,
         -343,
         {"[HrTakePhoto] 设置相机时发生错误, errCode=-343!!"}},
        {"exposure mode unreadable",
         failing(Call::GetEnumFeatureSymbol, -351),
         1,
         "x",
         5,
         -351,
         {"[HrTakePhoto] 获取曝光模式时出错, errCode=-351!!"}},
        {"no semaphore",
         [plain] {
             plain();
             photoseams::FailSemaphoreCreations(1);
         },
         1,
         "x",
         5,
         -7,
         {"[HrTakePhoto] SIG信号量创建失败!!"}},
        {"callback refused",
         failing(Call::AttachGrabbing, -361),
         1,
         "x",
         5,
         -361,
         {"[HrTakePhoto] 注册回调时发生错误, errCode=-361!!"}},
        {"grabbing refused",
         failing(Call::StartGrabbing, -362),
         1,
         "x",
         5,
         -362,
         {"[HrTakePhoto] 相机取流时发生错误, errCode=-362!!"}},
        {"no trigger thread",
         [plain] {
             plain();
             photoseams::FailThreadCreations(1);
         },
         1,
         "x",
         5,
         -8,
         {"[HrTakePhoto] 触发线程-创建失败!!"}},
        {"trigger fails: the wait runs out",
         failing(Call::ExecuteCommandFeature, -371),
         1,
         "x",
         1,
         -9,
         {"[HrTakePhoto] 触发拍照失败, errCode=-371!!", "[HrTakePhoto] 拍照过程-等待超时!!"}},
        {"exposure unreadable on a frame",
         [] {
             camsim::CameraSpec s = huarayCamera();
             s.autoExposure = true;
             huaray_standin::AddCamera(s);
             huaray_standin::Inject(Call::GetDoubleFeatureValue, -381);
         },
         1,
         "x",
         5,
         -381,
         {}},
        {"pixel conversion fails", failing(Call::PixelConvert, -391), 1, "x", 5, -391, {}},
        {"empty path", plain, 1, "", 5, -15, {}},
        {"no path", plain, 1, nullptr, 5, -15, {}},
        {"format 3", plain, 3, "x", 5, -16, {}},
        {"format 0", plain, 0, "x", 5, -16, {}},
        {"no memory for the file name",
         [plain] {
             plain();
             photoseams::FailPhotoAllocations(0, 1);
         },
         1,
         "x",
         5,
         -17,
         {}},
        {"no memory for the RGB buffer",
         [plain] {
             plain();
             photoseams::FailPhotoAllocations(1, 1);  // after the file name's
         },
         1,
         "x",
         5,
         -18,
         {}},
        {"an RGB buffer beyond 32 bits",
         [] {
             camsim::CameraSpec s = huarayCamera();
             s.claimedWidth = 70000;  // 70000 x 70000 x 3 bytes
             s.claimedHeight = 70000;
             huaray_standin::AddCamera(s);
         },
         1,
         "x",
         5,
         -18,
         {}},
        {"BMP not written", plain, 1, "missing/x", 5, -19, {}},
        {"JPEG not written", plain, 2, "missing/x", 5, -19, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        huaray_standin::Reset();
        testlog::Clear();
        photoseams::Reset();
        c.setup();
        const std::string path = c.file != nullptr && c.file[0] != '\0' ? P(c.file) : std::string();
        DhPhotoInfo info;
        std::memset(&info, 0x5A, sizeof info);
        EXPECT_EQ(DH_TakePhoto(c.format, c.file != nullptr ? path.c_str() : nullptr, c.timeoutSeconds, &info),
                  c.result);
        EXPECT_EQ(phototest::Messages("error"), c.errors);
        EXPECT_EQ(info.modelName[0], 0x5A);  // written on success only
        EXPECT_TRUE(phototest::Files(dir_.Path()).empty());
        EXPECT_EQ(huaray_standin::LiveHandles(), 0);
        EXPECT_FALSE(std::filesystem::exists(lockPath_));
    }
}

TEST_F(DhPhoto, AFormatOutsideTheTableFailsOnlyAtTheFirstSavedFrame) {
    huaray_standin::AddCamera(huarayCamera());
    EXPECT_EQ(DH_TakePhoto(3, P("x").c_str(), 5, nullptr), -16);
    expectCallsInOrder(
        {"Open", "StartGrabbing", "ExecuteCommandFeature TriggerSoftware", "StopGrabbing", "Close"});
    EXPECT_EQ(countCalls("PixelConvert 35127316"), 0);
}

TEST_F(DhPhoto, FileNameFollowsTheExtensionRule) {
    struct Case {
        int format;
        const char* path;
        const char* file;
    } cases[] = {
        {1, "shot", "shot.bmp"},       {1, "shot.BMP", "shot.BMP"}, {1, "shot.jpg", "shot.jpg.bmp"},
        {1, "a.bmp.old", "a.bmp.old"}, {2, "shot", "shot.jpg"},     {2, "x.JPG", "x.JPG"},
    };
    huaray_standin::AddCamera(huarayCamera());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testutil::TempDir dir;
        ASSERT_EQ(DH_TakePhoto(c.format, (dir / c.path).c_str(), 5, nullptr), 0);
        EXPECT_EQ(phototest::Files(dir.Path()), std::vector<std::string>{c.file});
        const std::string bytes = testutil::ReadFile(dir / c.file);
        ASSERT_GE(bytes.size(), 2u);
        if (c.format == 1) {
            EXPECT_EQ(bytes.substr(0, 2), "BM");
        } else {
            EXPECT_EQ(phototest::FirstQuantTable(dir / c.file), phototest::LuminanceTable(90));
        }
    }
}

TEST_F(DhPhoto, WrittenImagesMatchThePatternInEveryPixelFormat) {
    struct Case {
        const char* name;
        uint32_t pixelType, paddingX, paddingY;
    } cases[] = {
        {"Mono8", camsim::kMono8, 0, 0},          {"Mono8 padded", camsim::kMono8, 3, 16},
        {"Mono16 padded", camsim::kMono16, 2, 8}, {"RGB8 padded", camsim::kRgb8, 1, 5},
        {"BGR8 padded", camsim::kBgr8, 4, 0},
    };
    for (const auto& c : cases) {
        for (int format : {PhotoFormatBmp, PhotoFormatJpg}) {
            SCOPED_TRACE(Format("%s, format %d", c.name, format));
            huaray_standin::Reset();
            camsim::CameraSpec spec = huarayCamera();
            spec.width = 97;  // BMP lines need padding of their own
            spec.height = 61;
            spec.pixelType = c.pixelType;
            spec.paddingX = c.paddingX;
            spec.paddingY = c.paddingY;
            huaray_standin::AddCamera(spec);
            ASSERT_EQ(DH_TakePhoto(format, P("img").c_str(), 5, nullptr), 0);
            const std::string file = P(format == PhotoFormatBmp ? "img.bmp" : "img.jpg");
            const auto image = phototest::Decode(file);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->width, 97);
            EXPECT_EQ(image->height, 61);
            if (format == PhotoFormatBmp) {
                EXPECT_EQ(phototest::MaxDifference(*image, c.pixelType, 1), 0);
            } else {
                EXPECT_LT(phototest::MeanDifference(*image, c.pixelType, 1), 3.0);
                EXPECT_EQ(phototest::MarkedFrame(*image), 1u);
            }
            std::filesystem::remove(file);
        }
    }
}

TEST_F(DhPhoto, FramesAfterTheResultAreIgnored) {
    camsim::CameraSpec spec = huarayCamera();
    spec.framesPerTrigger = 3;  // two frames follow the saved one before grabbing stops
    spec.readoutMs = 20;
    auto cam = huaray_standin::AddCamera(spec);
    ASSERT_EQ(DH_TakePhoto(PhotoFormatBmp, P("one").c_str(), 5, nullptr), 0);
    EXPECT_EQ(cam->FramesDone(), 3u);
    EXPECT_EQ(countCalls("PixelConvert 35127316"), 1);
    EXPECT_EQ(phototest::MarkedFrame(*phototest::Decode(P("one.bmp"))), 1u);
}

TEST_F(DhPhoto, SecondCallerInAThreadOrAProcessGetsMinusTwo) {
    camsim::CameraSpec spec = huarayCamera();
    // The first photo holds the camera for 6 s: long enough for the probe process to
    // start and ask, even under emulation on a loaded machine.
    spec.readoutMs = 6000;
    auto cam = huaray_standin::AddCamera(spec);
    int first = 1;
    std::thread photo([&] { first = DH_TakePhoto(PhotoFormatBmp, P("first").c_str(), 10, nullptr); });
    const auto deadline = Clock::now() + milliseconds(3000);
    while (cam->Triggers() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_GE(cam->Triggers(), 1u);
    EXPECT_TRUE(std::filesystem::exists(lockPath_));

    const auto start = Clock::now();
    EXPECT_EQ(DH_TakePhoto(PhotoFormatBmp, P("second").c_str(), 10, nullptr), -2);
    EXPECT_LT(Clock::now() - start, testutil::kLate) << "refused at once, not after the first photo";
    EXPECT_TRUE(phototest::Messages("error").empty());  // a held lock is no error to log
    const testutil::Exit probe = testutil::Run({PHOTO_PROBE, "dh"});
    EXPECT_EQ(probe.out, "-2\n");
    EXPECT_TRUE(std::filesystem::exists(lockPath_));  // the first photo's lock file stays

    photo.join();
    EXPECT_EQ(first, 0);
    EXPECT_FALSE(std::filesystem::exists(lockPath_));
    EXPECT_EQ(testutil::Run({PHOTO_PROBE, "dh"}).out, "-3\n");  // free again: its process has no camera
    EXPECT_EQ(phototest::Files(dir_.Path()), std::vector<std::string>{"first.bmp"});
}

TEST_F(DhPhoto, CameraCount) {
    EXPECT_EQ(DH_GetCameraCount(), 0);

    huaray_standin::AddCamera(huarayCamera(typeGigeCamera));
    huaray_standin::AddCamera(otherCamera());
    huaray_standin::AddCamera(huarayCamera(typeU3vCamera, "MACHINE VISION"));
    huaray_standin::AddCamera(huarayCamera(5));  // a type the module does not handle
    EXPECT_EQ(DH_GetCameraCount(), 2);
    EXPECT_EQ(huaray_standin::Calls(), std::vector<std::string>(2, "EnumDevices 3"));  // no camera opened

    huaray_standin::SetListWithoutEntries(true);
    EXPECT_EQ(DH_GetCameraCount(), 0);
    huaray_standin::SetListWithoutEntries(false);

    testlog::Clear();
    huaray_standin::Inject(Call::EnumDevices, -300);
    EXPECT_EQ(DH_GetCameraCount(), -1);
    EXPECT_EQ(phototest::Messages("error"),
              std::vector<std::string>{
                  Format("[HrTakePhoto] 枚举相机,执行错误, %s!!", Format("errCode=%d", -300).c_str())});
}

}  // namespace
