// The eight exported C functions of one model, defined onto the shared module
// commands with that model's channel. Used once in each model folder:
//   MODEM_DEFINE_DRIVER_ENTRIES(Air720U, g_channel)
#pragma once

#include "modem/module.h"

#define MODEM_DEFINE_DRIVER_ENTRIES(P, channel)                                         \
    extern "C" {                                                                        \
    int32_t P##_ComInit(void) { return modem::ComInit(channel); }                       \
    int32_t P##_ComExit(void) { return modem::ComExit(channel); }                       \
    int32_t P##_Repower(void) { return modem::Repower(); }                              \
    int32_t P##_GetIMEI(char* imei) { return modem::GetIMEI(channel, imei); }           \
    int32_t P##_GetCregState(void) { return modem::GetCregState(channel); }             \
    int32_t P##_GetRSSIFromCSQ(void) { return modem::GetRSSIFromCSQ(channel); }         \
    int32_t P##_IsSimCardReady(void) { return modem::IsSimCardReady(channel); }         \
    int32_t P##_GetSimICCID(char* iccid) { return modem::GetSimICCID(channel, iccid); } \
    }

// The eight bridges of one model (inside its package namespace), onto its C functions
// and its error texts `t` (a modem::BridgeTexts):
//   MODEM_DEFINE_BRIDGES(air720U, Air720U, kTexts)
#define MODEM_DEFINE_BRIDGES(b, P, t)                                                                    \
    modem::InitResult b##_ComInit() { return modem::BridgeComInit(P##_ComInit, t.comInit); }             \
    baseapp::Status b##_ComExit() { return modem::BridgeStatus(P##_ComExit, t.comExit); }                \
    baseapp::Status b##_Repower() { return modem::BridgeStatus(P##_Repower, t.repower); }                \
    baseapp::Result<std::string> b##_GetIMEI() { return modem::BridgeText(P##_GetIMEI, t.getIMEI, 15); } \
    baseapp::Result<int32_t> b##_GetCregState() {                                                        \
        return modem::BridgeValue(P##_GetCregState, t.getCregState);                                     \
    }                                                                                                    \
    baseapp::Result<std::string> b##_GetRSSIFromCSQ() {                                                  \
        return modem::BridgeValueText(P##_GetRSSIFromCSQ, t.getRSSIFromCSQ);                             \
    }                                                                                                    \
    baseapp::Result<bool> b##_IsSimCardReady() {                                                         \
        return modem::BridgeFlag(P##_IsSimCardReady, t.isSimCardReady);                                  \
    }                                                                                                    \
    baseapp::Result<std::string> b##_GetSimICCID() {                                                     \
        return modem::BridgeText(P##_GetSimICCID, t.getSimICCID, 20);                                    \
    }

// The bridges of one model as the lifecycle's table (a modem::ModuleBridges):
//   .bridges = MODEM_BRIDGE_TABLE(air720U)
#define MODEM_BRIDGE_TABLE(b)                                                                     \
    modem::ModuleBridges {                                                                        \
        b##_ComInit, b##_ComExit, b##_Repower, b##_GetIMEI, b##_GetCregState, b##_GetRSSIFromCSQ, \
            b##_IsSimCardReady, b##_GetSimICCID                                                   \
    }
