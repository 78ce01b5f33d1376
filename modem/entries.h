// The eight exported C functions of one model, defined onto the shared module
// commands with that model's channel. Used once in each model folder:
//   MODEM_DEFINE_DRIVER_ENTRIES(Air720U, g_channel)
#pragma once

#include "modem/module.h"

#define MODEM_DEFINE_DRIVER_ENTRIES(P, channel)                                                       \
    extern "C" {                                                                                      \
    int32_t P##_ComInit(void) { return modem::ComInit(channel); }                                     \
    int32_t P##_ComExit(void) { return modem::ComExit(channel); }                                     \
    int32_t P##_Repower(void) { return modem::Repower(); }                                            \
    int32_t P##_GetIMEI(char* imei) { return modem::GetIMEI(channel, imei); }                         \
    int32_t P##_GetCregState(void) { return modem::GetCregState(channel); }                           \
    int32_t P##_GetRSSIFromCSQ(void) { return modem::GetRSSIFromCSQ(channel); }                       \
    int32_t P##_IsSimCardReady(void) { return modem::IsSimCardReady(channel); }                       \
    int32_t P##_GetSimICCID(char* iccid) { return modem::GetSimICCID(channel, iccid); }               \
    }

// The eight bridges of one model (inside its package namespace), onto its C functions:
//   MODEM_DEFINE_BRIDGES(air720U, Air720U)
#define MODEM_DEFINE_BRIDGES(b, P)                                                                    \
    modem::InitResult b##_ComInit() { return modem::BridgeComInit(P##_ComInit, #P "_ComInit"); }      \
    baseapp::Status b##_ComExit() { return modem::BridgeStatus(P##_ComExit, #P "_ComExit"); }         \
    baseapp::Status b##_Repower() { return modem::BridgeStatus(P##_Repower, #P "_Repower"); }         \
    baseapp::Result<std::string> b##_GetIMEI() { return modem::BridgeText(P##_GetIMEI, #P "_GetIMEI", 15); } \
    baseapp::Result<int32_t> b##_GetCregState() {                                                     \
        return modem::BridgeValue(P##_GetCregState, #P "_GetCregState");                              \
    }                                                                                                 \
    baseapp::Result<std::string> b##_GetRSSIFromCSQ() {                                              \
        return modem::BridgeValueText(P##_GetRSSIFromCSQ, #P "_GetRSSIFromCSQ");                      \
    }                                                                                                 \
    baseapp::Result<bool> b##_IsSimCardReady() {                                                      \
        return modem::BridgeFlag(P##_IsSimCardReady, #P "_IsSimCardReady");                           \
    }                                                                                                 \
    baseapp::Result<std::string> b##_GetSimICCID() {                                                  \
        return modem::BridgeText(P##_GetSimICCID, #P "_GetSimICCID", 20);                             \
    }
