// The Hikrobot photo module on the Hikrobot SDK stand-in: photos with manual and
// automatic exposure, frames without data, every result code with its log line, the
// encoding request and the written file, a second caller, the camera count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "MvCameraControl.h"
#include "camera_sdk/hikrobot_standin/hikrobot_control.h"
#include "common/child.h"
#include "common/driver_log_capture.h"
#include "common/late.h"
#include "hk_takephoto/hk_photo.h"
#include "photo/photo_support.h"
#include "photo/seams.h"
#include "photo/twin_checks.h"

namespace {

using Call = hikrobot_standin::Call;
using Clock = std::chrono::steady_clock;
using phototest::Format;
using std::chrono::milliseconds;

camsim::CameraSpec hikCamera(uint32_t type = MV_USB_DEVICE, const char* vendor = "Hikrobot") {
    camsim::CameraSpec s;
    s.vendor = vendor;
    s.model = "MV-CS050-10UM";
    s.serial = "K12345678";
    s.type = type;
    s.exposures = {6000.0};
    return s;
}

camsim::CameraSpec otherCamera() {
    camsim::CameraSpec s = hikCamera(MV_USB_DEVICE, "Daheng");
    s.model = "MER-131";
    s.serial = "DH777";
    return s;
}

std::string hex(int code) { return Format("errCode=0x%x", static_cast<unsigned>(code)); }

class HkPhoto : public ::testing::Test {
protected:
    void SetUp() override {
        hikrobot_standin::Reset();
        testlog::Clear();
        photoseams::Reset();
        takephoto::SetTimingsForTest(phototest::kFastTimings);
        phototest::RealClock();
        lockPath_ = phototest::LockFilePath("hk_takephoto.lock");
    }
    void TearDown() override {
        takephoto::SetTimingsForTest({});
        phototest::RealClock();
        EXPECT_EQ(takephoto::FinishesUnderWay(), 0);  // no photo is left to finish
        EXPECT_EQ(photoseams::StrayGives(), 0);       // no semaphore given after its destroy
        photoseams::Reset();
        expectCleanSdk();
        EXPECT_FALSE(std::filesystem::exists(lockPath_));
        hikrobot_standin::Reset();
    }
    // Every handle destroyed, every frame handed back, the SDK finalised as often as initialised.
    static void expectCleanSdk() {
        EXPECT_EQ(hikrobot_standin::LiveHandles(), 0);
        EXPECT_EQ(hikrobot_standin::OutstandingFrames(), 0);
        EXPECT_EQ(hikrobot_standin::InitialiseDepth(), 0);
    }
    std::string P(const std::string& name) const { return dir_ / name; }

    testutil::TempDir dir_;
    std::string lockPath_;
};

int countCalls(const std::string& name) {
    int n = 0;
    for (const auto& c : hikrobot_standin::Calls()) n += c == name;
    return n;
}

// When the stand-in received the first call `text` (the epoch when none came).
Clock::time_point callAt(const std::string& text) {
    for (const auto& c : hikrobot_standin::TimedCalls())
        if (c.text == text) return c.at;
    ADD_FAILURE() << "no call " << text;
    return {};
}

// The module and its stand-in for the checks both makers share.
phototest::MakerUnderTest hikrobot() {
    phototest::MakerUnderTest m;
    m.tag = "HkTakePhoto";
    m.timedOut = -10;
    m.camera = [] { return hikCamera(); };
    m.plug = [](const camsim::CameraSpec& spec) {
        hikrobot_standin::Reset();
        hikrobot_standin::AddCamera(spec);
    };
    m.takePhoto = [](const std::string& path, int timeoutSeconds) {
        return HK_TakePhoto(PhotoFormatBmp, path.c_str(), timeoutSeconds, nullptr);
    };
    m.callAt = callAt;
    m.calls = hikrobot_standin::Calls;
    m.closingCalls = {"StopGrabbing", "CloseDevice", "DestroyHandle", "Finalize"};
    m.heldBySdk = [] {
        return hikrobot_standin::LiveHandles() + hikrobot_standin::OutstandingFrames() +
               hikrobot_standin::InitialiseDepth();
    };
    m.delayTrigger = [](int ms) { hikrobot_standin::SetCallDelay(Call::SetCommandValue, ms); };
    m.delayEncoding = [](int ms) { hikrobot_standin::SetCallDelay(Call::SaveImage, ms); };
    m.stalls = hikrobot_standin::Stalls;
    m.probe = {PHOTO_PROBE, "hk"};
    return m;
}

// The pause between the trigger and the fetch at the product's timings, by the
// stand-in's clock: at least a second every time (ten steps of 100 ms asked of the driver
// layer's sleep), and below 1100 ms (the pause 10 % longer) in the quickest of up to
// five photos: a loaded machine holds the photo thread back now and then, not in every
// photo. The last photo's frame and calls are checked in full.
TEST_F(HkPhoto, ManualExposureSavesTheFirstFetchedFrameAboutASecondAfterTheTrigger) {
    takephoto::SetTimingsForTest({});
    constexpr milliseconds kPause{1000}, kTenPercentLonger{1100};
    HkPhotoInfo info;
    const Clock::duration quickest = testutil::QuickestWithin(5, kTenPercentLonger, [&]() -> Clock::duration {
        hikrobot_standin::Reset();
        testlog::Clear();
        photoseams::Reset();
        std::filesystem::remove(P("shot.bmp"));
        hikrobot_standin::AddCamera(otherCamera());
        hikrobot_standin::AddCamera(hikCamera());
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(HK_TakePhoto(PhotoFormatBmp, P("shot").c_str(), 5, &info), 0);
        const auto trigger = callAt("SetCommandValue TriggerSoftware");
        const auto fetch = callAt("GetImageBuffer 1000");
        EXPECT_GE(fetch - trigger, kPause);
        EXPECT_EQ(photoseams::DelaysBetween(trigger, fetch), std::vector<int32_t>(10, 100));
        return fetch - trigger;
    });
    std::printf("[ FIGURE ] Hikrobot trigger to fetch: %.1f ms (quickest)\n",
                std::chrono::duration<double, std::milli>(quickest).count());
    EXPECT_LT(quickest, kTenPercentLonger);

    const auto image = phototest::Decode(P("shot.bmp"));
    ASSERT_TRUE(image);
    EXPECT_EQ(phototest::MaxDifference(*image, camsim::kMono8, 1), 0);
    EXPECT_STREQ(info.modelName, "MV-CS050-10UM");
    EXPECT_STREQ(info.serialNumber, "K12345678");
    EXPECT_EQ(info.exposureTime, 6000.0f);
    EXPECT_TRUE(phototest::Messages("error").empty());
    const auto calls = hikrobot_standin::Calls();
    const std::vector<std::string> opening = {"Initialize",
                                              "EnumDevices 5",
                                              "CreateHandleWithoutLog",
                                              "OpenDevice 1 0",
                                              "SetTransferWays 1",
                                              "SetEnumValue TriggerMode 1",
                                              "SetEnumValue TriggerSource 7",
                                              "GetExposureAutoMode",
                                              "StartGrabbing",
                                              "SetCommandValue TriggerSoftware",
                                              "GetImageBuffer 1000",
                                              "GetIntValueEx PayloadSize",
                                              "SaveImageEx3",
                                              "FreeImageBuffer",
                                              "GetFloatValue ExposureTime",
                                              "StopGrabbing",
                                              "CloseDevice",
                                              "DestroyHandle",
                                              "Finalize"};
    EXPECT_EQ(calls, opening);
    EXPECT_EQ(phototest::CountMessages("[HkTakePhoto] +++GetOneFrame+++, Width[64], Height[48], FrameNum[1], "
                                       "FrameLen[3072], PixelType[0x01080001]"),
              1);
    const hikrobot_standin::SaveRequest save = hikrobot_standin::LastSave();
    EXPECT_EQ(save.frameNumber, 1u);
    EXPECT_EQ(save.srcLength, 3072u);
    EXPECT_EQ(save.pixelType, camsim::kMono8);
    EXPECT_EQ(save.width, 64);
    EXPECT_EQ(save.height, 48);
    EXPECT_EQ(save.dstBufferSize, 4u * 3072u);
    EXPECT_EQ(save.imageType, 1u);
    EXPECT_EQ(save.jpegQuality, 90u);
    EXPECT_EQ(save.methodValue, 1u);
    const auto threads = photoseams::ThreadsRequested();
    ASSERT_EQ(threads.size(), 1u);  // the photo thread
    EXPECT_EQ(threads[0].name, "PhotoProc");
    EXPECT_EQ(threads[0].priority, 50);
    EXPECT_EQ(threads[0].stackSize, 65536);
}

TEST_F(HkPhoto, GigECameraGetsItsOptimalPacketSize) {
    camsim::CameraSpec spec = hikCamera(MV_GIGE_DEVICE);
    spec.packetSize = 8164;
    hikrobot_standin::AddCamera(spec);
    ASSERT_EQ(HK_TakePhoto(PhotoFormatJpg, P("g").c_str(), 5, nullptr), 0);
    const auto calls = hikrobot_standin::Calls();
    const std::vector<std::string> open(calls.begin() + 3, calls.begin() + 6);
    EXPECT_EQ(open, (std::vector<std::string>{"OpenDevice 1 0", "GetOptimalPacketSize",
                                              "SetIntValueEx GevSCPSPacketSize 8164"}));
    EXPECT_EQ(countCalls("SetTransferWays 1"), 0);
    EXPECT_EQ(hikrobot_standin::LastSave().dstBufferSize, 3072u);  // JPEG: "PayloadSize" bytes
    EXPECT_EQ(hikrobot_standin::LastSave().imageType, 2u);
    EXPECT_EQ(phototest::FirstQuantTable(P("g.jpg")), phototest::LuminanceTable(90));
}

// A trigger call that hangs keeps the photo thread from seeing the caller's stop after
// its time-out: it is ended by force 3000 ms after the stop, and the call returns then.
TEST_F(HkPhoto, PhotoThreadHangingInATriggerIsEnded3000msAfterItsStop) {
    phototest::CheckThreadHungInATriggerIsEndedAfterItsStopTime(hikrobot(), dir_.Path());
}

// A save that hangs (a stuck USB or network file system) past the caller's time-out:
// the call gives the time-out result 3000 ms after its own time ran out, while the save
// still hangs. Until the save ends the photo keeps its lock (a second photo, in this
// process or another, hears that the camera is busy), and the image file it writes is
// not inherited by programs started meanwhile. Once the save ends, the photo thread
// ends on its own (not cancelled with the file open), the camera is closed, the SDK
// finalised, and nothing of the photo is left in the process, round after round.
TEST_F(HkPhoto, SaveThatHangsEndsTheCallInTimeAndLeavesNothingOnceItEnds) {
    phototest::CheckSavesThatHang(hikrobot(), dir_.Path(), lockPath_);
}

// A save still under way when the call returns writes the file the call named, even when
// the caller's path text has been reused meanwhile.
TEST_F(HkPhoto, SaveOutlastingTheCallKeepsItsPath) {
    phototest::CheckSaveOutlastingTheCallKeepsItsPath(hikrobot(), dir_.Path(), lockPath_);
}

// A save that comes free just as the caller gives up on it: the call still gives the
// time-out result, the save completes its file, and the photo thread ends by itself,
// giving its semaphore while that still exists.
TEST_F(HkPhoto, SaveFreedAsTheCallGivesUpCompletesAndIsCleanedUp) {
    phototest::CheckSaveFreedAsTheCallGivesUp(hikrobot(), dir_.Path(), lockPath_);
}

// The SDK's GigE texts are fixed fields (model 32 bytes, serial 16), terminated only
// when shorter: a serial number of 16 characters ends at its field, not in the next one.
TEST_F(HkPhoto, GigETextsThatFillTheirFieldsEndThere) {
    camsim::CameraSpec spec = hikCamera(MV_GIGE_DEVICE);
    spec.model = "MV-CA050-20GM-0123456789ABCDEFGH";  // 32 characters
    spec.serial = "DA0123456789ABCD";                 // 16 characters
    spec.userName = "left-gate";
    hikrobot_standin::AddCamera(spec);
    HkPhotoInfo info{};
    ASSERT_EQ(HK_TakePhoto(PhotoFormatJpg, P("t").c_str(), 5, &info), 0);
    EXPECT_STREQ(info.modelName, "MV-CA050-20GM-0123456789ABCDEFGH");
    EXPECT_STREQ(info.serialNumber, "DA0123456789ABCD");
    EXPECT_EQ(HK_GetCameraCount(), 1);
}

TEST_F(HkPhoto, SettleRuleOnTheCameraPath) {
    struct Case {
        const char* name;
        std::vector<double> exposures;
        bool cycle;
        std::vector<int64_t> clock;
        uint32_t savedFrame;
    } cases[] = {
        {"steady", {7000.0}, false, {0}, 4},
        {"never settling: the frame once more than 179999 ms passed",
         {1000, 3000},
         true,
         {0, 1000, 2000, 179999, 180000},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hikrobot_standin::Reset();
        testlog::Clear();
        camsim::CameraSpec spec = hikCamera();
        spec.autoExposure = true;
        spec.exposures = c.exposures;
        spec.cycleExposures = c.cycle;
        hikrobot_standin::AddCamera(spec);
        phototest::ScriptClock(c.clock);
        ASSERT_EQ(HK_TakePhoto(PhotoFormatBmp, P("s").c_str(), 10, nullptr), 0);
        EXPECT_EQ(hikrobot_standin::LastSave().frameNumber, c.savedFrame);
        EXPECT_EQ(phototest::MarkedFrame(*phototest::Decode(P("s.bmp"))), c.savedFrame);
        EXPECT_EQ(phototest::CountMessages("等待曝光完成"), static_cast<int>(c.savedFrame));
        EXPECT_EQ(countCalls("FreeImageBuffer"),
                  static_cast<int>(c.savedFrame));  // waiting frames handed back
        std::filesystem::remove(P("s.bmp"));
        expectCleanSdk();
    }
}

// The wait for the photo thread's result is the caller's time-out: -10 at once for 0 and
// after 1000 ms for 1 s, before the frame comes; below 0 it waits for ever, and a
// time-out whose milliseconds overflow 32 bits does not wrap.
TEST_F(HkPhoto, TimeOuts) { phototest::CheckTimeOuts(hikrobot(), dir_.Path()); }

TEST_F(HkPhoto, CameraThatDeliversNothingEndsWithTheTimeOut) {
    camsim::CameraSpec spec = hikCamera();
    spec.deliversFrames = false;
    hikrobot_standin::AddCamera(spec);
    const auto start = Clock::now();
    EXPECT_EQ(HK_TakePhoto(PhotoFormatBmp, P("n").c_str(), 1, nullptr), -10);
    EXPECT_LE(Clock::now() - start, milliseconds(1800));
    EXPECT_GE(phototest::CountMessages("无数据"), 4);
    EXPECT_EQ(phototest::CountMessages("[HkTakePhoto] +++GetOneFrame+++, 无数据, 继续等待..."),
              phototest::CountMessages("无数据"));
    EXPECT_EQ(phototest::Messages("error"), std::vector<std::string>{"[HkTakePhoto] 拍照过程-等待超时!!"});
    EXPECT_TRUE(phototest::Files(dir_.Path()).empty());
}

// "No data" from the trigger is no failure: the photo thread triggers again.
TEST_F(HkPhoto, NoDataFromTheTriggerTriesAgain) {
    hikrobot_standin::AddCamera(hikCamera());
    hikrobot_standin::Inject(Call::SetCommandValue, static_cast<int>(MV_E_NODATA), 0, 2);
    ASSERT_EQ(HK_TakePhoto(PhotoFormatBmp, P("again").c_str(), 5, nullptr), 0);
    EXPECT_EQ(countCalls("SetCommandValue TriggerSoftware"), 3);
    EXPECT_EQ(phototest::CountMessages("无数据"), 2);
    EXPECT_EQ(hikrobot_standin::LastSave().frameNumber, 1u);
    // After each, the photo thread asked to be called again 1 ms later.
    std::vector<int32_t> paces;
    for (const auto& w : photoseams::WaitsAsked())
        if (!pthread_equal(w.thread, pthread_self()) && w.ms >= 0) paces.push_back(w.ms);
    EXPECT_EQ(paces, (std::vector<int32_t>{1, 1}));
}

struct CodeCase {
    const char* name;
    std::function<void()> setup;
    int format;
    const char* file;
    int timeoutSeconds;
    int result;
    std::vector<std::string> errors;
};

TEST_F(HkPhoto, EveryResultCodeWithItsLogLine) {
    auto plain = [] { hikrobot_standin::AddCamera(hikCamera()); };
    auto gige = [] { hikrobot_standin::AddCamera(hikCamera(MV_GIGE_DEVICE)); };
    auto failing = [](std::function<void()> camera, Call call, int code, int skip = 0) {
        return [=] {
            camera();
            hikrobot_standin::Inject(call, code, skip);
        };
    };
    const int c1 = static_cast<int>(0x80A10001u), c2 = static_cast<int>(0x80A10002u);
    const CodeCase cases[] = {
        {"SDK not initialised",
         failing(plain, Call::Initialize, c1),
         1,
         "x",
         5,
         c1,
         {"[HkTakePhoto] 相机SDK初始化失败, " + hex(c1) + "!!"}},
        {"enumeration fails",
         failing(plain, Call::EnumDevices, c2),
         1,
         "x",
         5,
         c2,
         {"[HkTakePhoto] 枚举相机,执行错误, " + hex(c2) + "!!"}},
        {"no camera", [] {}, 1, "x", 5, -3, {"[HkTakePhoto] 没有相机,数量=0!!"}},
        {"an entry without information",
         [] {
             camsim::CameraSpec s = hikCamera();
             s.listedWithoutInfo = true;
             hikrobot_standin::AddCamera(s);
         },
         1,
         "x",
         5,
         -4,
         {"[HkTakePhoto] unexpected internal error, failed to obtain camera information!!"}},
        {"unknown transport ahead of a Hikrobot camera",
         [plain] {
             hikrobot_standin::AddCamera(hikCamera(8));
             plain();
         },
         1,
         "x",
         5,
         -5,
         {"[HkTakePhoto] unexpected internal error, unknown camera type(8)!!"}},
        {"only another maker",
         [] { hikrobot_standin::AddCamera(otherCamera()); },
         1,
         "x",
         5,
         -6,
         {"[HkTakePhoto] 没有找到 \"Hikrobot\" 的相机!!"}},
        {"handle refused",
         failing(plain, Call::CreateHandle, c1),
         1,
         "x",
         5,
         c1,
         {"[HkTakePhoto] 打开相机时发生错误, " + hex(c1) + "!!"}},
        {"open refused",
         failing(plain, Call::OpenDevice, c2),
         1,
         "x",
         5,
         c2,
         {"[HkTakePhoto] 打开相机时发生错误, " + hex(c2) + "!!"}},
        {"USB transfer ways refused",
         failing(plain, Call::SetTransferWays, c1),
         1,
         "x",
         5,
         c1,
         {"[HkTakePhoto] 打开相机时发生错误, " + hex(c1) + "!!"}},
        {"GigE packet size 0",
         [] {
             camsim::CameraSpec s = hikCamera(MV_GIGE_DEVICE);
             s.packetSize = 0;
             hikrobot_standin::AddCamera(s);
         },
         1,
         "x",
         5,
         -7,
         {"[HkTakePhoto] 打开相机时发生错误, errCode=0xfffffff9!!"}},
        {"GigE packet size refused",
         failing(gige, Call::SetIntValue, c2),
         1,
         "x",
         5,
         c2,
         {"[HkTakePhoto] 打开相机时发生错误, " + hex(c2) + "!!"}},
        {"trigger mode refused",
         failing(plain, Call::SetEnumValue, c1, 0),
         1,
         "x",
         5,
         c1,
         {"[HkTakePhoto] 设置相机时发生错误, " + hex(c1) + "!!"}},
        {"trigger source refused",
         failing(plain, Call::SetEnumValue, c2, 1),
         1,
         "x",
         5,
         c2,
         {"[HkTakePhoto] 设置相机时发生错误, " + hex(c2) + "!!"}},
        {"exposure mode unreadable",
         failing(plain, Call::GetExposureAutoMode, c1),
         1,
         "x",
         5,
         c1,
         {"[HkTakePhoto] 获取曝光模式时出错, " + hex(c1) + "!!"}},
        {"grabbing refused",
         failing(plain, Call::StartGrabbing, c2),
         1,
         "x",
         5,
         c2,
         {"[HkTakePhoto] 相机取流时发生错误, " + hex(c2) + "!!"}},
        {"no semaphore",
         [plain] {
             plain();
             photoseams::FailSemaphoreCreations(1);
         },
         1,
         "x",
         5,
         -8,
         {"[HkTakePhoto] SIG信号量创建失败!!"}},
        {"no photo thread",
         [plain] {
             plain();
             photoseams::FailThreadCreations(1);
         },
         1,
         "x",
         5,
         -9,
         {"[HkTakePhoto] 拍照线程-创建失败!!"}},
        {"trigger fails", failing(plain, Call::SetCommandValue, c1), 1, "x", 5, c1, {}},
        {"fetch fails", failing(plain, Call::GetImageBuffer, c2), 1, "x", 5, c2, {}},
        {"exposure unreadable on a frame",
         [] {
             camsim::CameraSpec s = hikCamera();
             s.autoExposure = true;
             hikrobot_standin::AddCamera(s);
             hikrobot_standin::Inject(Call::GetExposureTime, c1);
         },
         1,
         "x",
         5,
         c1,
         {}},
        {"payload size unreadable", failing(plain, Call::GetIntValue, c2), 1, "x", 5, c2, {}},
        {"encoding fails", failing(plain, Call::SaveImage, c1), 1, "x", 5, c1, {}},
        {"empty path", plain, 1, "", 5, -15, {}},
        {"no path", plain, 1, nullptr, 5, -15, {}},
        {"format 3", plain, 3, "x", 5, -16, {}},
        {"no memory for the image",
         [plain] {
             plain();
             photoseams::FailPhotoAllocations(0, 1);
         },
         1,
         "x",
         5,
         -17,
         {}},
        {"no memory for the file name",
         [plain] {
             plain();
             photoseams::FailPhotoAllocations(1, 1);
         },
         2,
         "x",
         5,
         -18,
         {}},
        {"file not written", plain, 1, "missing/x", 5, -19, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hikrobot_standin::Reset();
        testlog::Clear();
        photoseams::Reset();
        c.setup();
        const std::string path = c.file != nullptr && c.file[0] != '\0' ? P(c.file) : std::string();
        HkPhotoInfo info;
        std::memset(&info, 0x5A, sizeof info);
        const auto start = Clock::now();
        EXPECT_EQ(HK_TakePhoto(c.format, c.file != nullptr ? path.c_str() : nullptr, c.timeoutSeconds, &info),
                  c.result);
        EXPECT_LT(Clock::now() - start, milliseconds(1500));  // none waits for the time-out
        EXPECT_EQ(phototest::Messages("error"), c.errors);
        EXPECT_EQ(info.modelName[0], 0x5A);
        EXPECT_TRUE(phototest::Files(dir_.Path()).empty());
        EXPECT_EQ(countCalls("Finalize"), 1);
        expectCleanSdk();
        EXPECT_FALSE(std::filesystem::exists(lockPath_));
    }
}

// A failed trigger ends the call with the SDK's code after the pause of 1000 ms that
// follows every trigger (ten steps of 100 ms), not after the time-out: at least that
// every time, below 1100 ms (the pause 10 % longer) in the quickest of up to five calls.
TEST_F(HkPhoto, FailedTriggerEndsTheCallAfterThePauseWithTheSdkCode) {
    takephoto::SetTimingsForTest({});
    constexpr milliseconds kPause{1000}, kTenPercentLonger{1100};
    const int code = static_cast<int>(0x80A10003u);
    const Clock::duration quickest = testutil::QuickestWithin(5, kTenPercentLonger, [&]() -> Clock::duration {
        hikrobot_standin::Reset();
        photoseams::Reset();
        hikrobot_standin::AddCamera(hikCamera());
        hikrobot_standin::Inject(Call::SetCommandValue, code);
        EXPECT_EQ(HK_TakePhoto(PhotoFormatBmp, P("x").c_str(), 10, nullptr), code);
        const auto returned = Clock::now();
        const auto trigger = callAt("SetCommandValue TriggerSoftware");
        EXPECT_GE(returned - trigger, kPause);
        EXPECT_EQ(photoseams::DelaysBetween(trigger, returned), std::vector<int32_t>(10, 100));
        EXPECT_EQ(countCalls("GetImageBuffer 1000"), 0);
        return returned - trigger;
    });
    EXPECT_LT(quickest, kTenPercentLonger);
}

TEST_F(HkPhoto, WrittenImagesMatchThePattern) {
    struct Case {
        uint32_t pixelType;
        int format;
    } cases[] = {{camsim::kMono8, 1}, {camsim::kRgb8, 1}, {camsim::kBgr8, 2}, {camsim::kMono16, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Format("pixel type 0x%08X, format %d", c.pixelType, c.format));
        hikrobot_standin::Reset();
        camsim::CameraSpec spec = hikCamera();
        spec.width = 97;
        spec.height = 61;
        spec.pixelType = c.pixelType;
        hikrobot_standin::AddCamera(spec);
        ASSERT_EQ(HK_TakePhoto(c.format, P("img").c_str(), 5, nullptr), 0);
        const std::string file = P(c.format == 1 ? "img.bmp" : "img.jpg");
        const auto image = phototest::Decode(file);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 97);
        EXPECT_EQ(image->height, 61);
        if (c.format == 1) {
            EXPECT_EQ(phototest::MaxDifference(*image, c.pixelType, 1), 0);
        } else {
            EXPECT_LT(phototest::MeanDifference(*image, c.pixelType, 1), 3.0);
            EXPECT_EQ(phototest::MarkedFrame(*image), 1u);
        }
        std::filesystem::remove(file);
    }
}

TEST_F(HkPhoto, FileNameFollowsTheExtensionRule) {
    hikrobot_standin::AddCamera(hikCamera());
    struct Case {
        int format;
        const char* path;
        const char* file;
    } cases[] = {{1, "shot", "shot.bmp"},
                 {1, "shot.BMP", "shot.BMP"},
                 {1, "shot.jpg", "shot.jpg.bmp"},
                 {1, "a.bmp.old", "a.bmp.old"},
                 {2, "shot", "shot.jpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testutil::TempDir dir;
        ASSERT_EQ(HK_TakePhoto(c.format, (dir / c.path).c_str(), 5, nullptr), 0);
        EXPECT_EQ(phototest::Files(dir.Path()), std::vector<std::string>{c.file});
    }
}

TEST_F(HkPhoto, SecondCallerInAThreadOrAProcessGetsMinusTwo) {
    camsim::CameraSpec spec = hikCamera();
    spec.deliversFrames = false;
    auto cam = hikrobot_standin::AddCamera(spec);
    int first = 1;
    // The first photo holds the camera until its 6 s time-out: long enough for the probe
    // process to start and ask, even under emulation on a loaded machine.
    std::thread photo([&] { first = HK_TakePhoto(PhotoFormatBmp, P("first").c_str(), 6, nullptr); });
    const auto deadline = Clock::now() + milliseconds(3000);
    while (cam->Triggers() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_GE(cam->Triggers(), 1u);
    EXPECT_EQ(HK_TakePhoto(PhotoFormatBmp, P("second").c_str(), 10, nullptr), -2);
    EXPECT_TRUE(phototest::Messages("error").empty());  // a held lock is no error to log
    EXPECT_EQ(testutil::Run({PHOTO_PROBE, "hk"}).out, "-2\n");
    EXPECT_TRUE(std::filesystem::exists(lockPath_));
    photo.join();
    EXPECT_EQ(first, -10);
    EXPECT_FALSE(std::filesystem::exists(lockPath_));
    EXPECT_EQ(testutil::Run({PHOTO_PROBE, "hk"}).out, "-3\n");
}

TEST_F(HkPhoto, CameraCount) {
    EXPECT_EQ(HK_GetCameraCount(), 0);
    hikrobot_standin::AddCamera(hikCamera(MV_GIGE_DEVICE));
    hikrobot_standin::AddCamera(otherCamera());
    hikrobot_standin::AddCamera(hikCamera(MV_USB_DEVICE, "HIKROBOT"));
    hikrobot_standin::AddCamera(hikCamera(8));
    camsim::CameraSpec missing = hikCamera();
    missing.listedWithoutInfo = true;
    hikrobot_standin::AddCamera(missing);
    EXPECT_EQ(HK_GetCameraCount(), 2);
    EXPECT_EQ(hikrobot_standin::LiveHandles(), 0);

    testlog::Clear();
    const int code = static_cast<int>(0x80A10004u);
    hikrobot_standin::Inject(Call::Initialize, code);
    EXPECT_EQ(HK_GetCameraCount(), code);
    hikrobot_standin::Inject(Call::EnumDevices, code);
    EXPECT_EQ(HK_GetCameraCount(), -1);
    EXPECT_EQ(phototest::Messages("error"),
              (std::vector<std::string>{"[HkTakePhoto] 相机SDK初始化失败, " + hex(code) + "!!",
                                        "[HkTakePhoto] 枚举相机,执行错误, " + hex(code) + "!!"}));
    EXPECT_EQ(countCalls("Finalize"), 4);  // after every count, also the failed start
}

}  // namespace
