#pragma once
#include <cstdint>

#include "kvdevice/kv_result_codes.h"

// The 32-bit result of every device operation and kvlab export. Unscoped on purpose: a code
// converts to the plain 32-bit value the exports return, and can be thrown and caught as is.
enum KvError : uint32_t {
  Success = KVLAB_SUCCESS,
  NotImplemented = KVLAB_E_NOT_IMPLEMENTED,
  InvalidArgument = KVLAB_E_INVALID_ARGUMENT,
  BufferTooSmall = KVLAB_E_BUFFER_TOO_SMALL,
  InvalidHandle = KVLAB_E_INVALID_HANDLE,
  NotSupported = KVLAB_E_NOT_SUPPORTED,
  NoMemory = KVLAB_E_NO_MEMORY,
  NotAvailable = KVLAB_E_NOT_AVAILABLE,
  Timeout = KVLAB_E_TIMEOUT,
  LoadFailed = KVLAB_E_LOAD_FAILED,
  IniFileError = KVLAB_E_INI_FILE,
  PathNotFound = KVLAB_E_PATH_NOT_FOUND,
  ConnectFailed = KVLAB_E_CONNECT_FAILED,
  IllegalDataAddress = KVLAB_E_ILLEGAL_DATA_ADDRESS,
  IllegalDataValue = KVLAB_E_ILLEGAL_DATA_VALUE,
  BadReply = KVLAB_E_BAD_REPLY,
  ReadFailed = KVLAB_E_READ_FAILED,
  SocketError = KVLAB_E_SOCKET,
  ReceiveFailed = KVLAB_E_RECEIVE_FAILED,
  WriteFailed = KVLAB_E_WRITE_FAILED,
  TcpConnectFailed = KVLAB_E_TCP_CONNECT_FAILED,
  WriteBadCrc = KVLAB_E_WRITE_BAD_CRC,
  NoProductName = KVLAB_E_NO_PRODUCT_NAME,
  NotReady = KVLAB_E_NOT_READY,
  ReplyMismatch = KVLAB_E_REPLY_MISMATCH,
  AlreadyOpen = KVLAB_E_ALREADY_OPEN,
};
