/* kvlab: one C API for the digital I/O and data-acquisition modules served by kvlab's driver
 * plug-ins.
 *
 * An application lists the installed products (Kvlab_GetSupportedProduct), creates a device from
 * a connection string such as "RX4070,192.168.1.126,502" or from the path of a device settings
 * file (Kvlab_Create), connects it (Kvlab_NeedConnect), calls the device functions below with
 * the handle, and finally disconnects and deletes it (Kvlab_Delete).
 *
 * Every function returns a result code from kvdevice/kv_result_codes.h: KVLAB_SUCCESS (0) or a
 * failure with the top bit set. Exceptions: the channel-count and other count functions return a
 * count, the frequency functions a double, and Kvlab_DebugPrint nothing. Texts are 8-bit and
 * passed through unchanged. Output buffers belong to the caller.
 *
 * The handle is an opaque pointer that stays valid from Kvlab_Create until Kvlab_Delete. Calls on
 * one handle from several threads are allowed; deleting a handle another thread still uses is
 * not. This header compiles as C and as C++.
 */
#ifndef KVLAB_KVLAB_H
#define KVLAB_KVLAB_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "kvdevice/kv_result_codes.h"

#define KVLAB_API __attribute__((visibility("default")))

#ifdef KVLAB_BUILDING_LIBRARY
/* Inside the library the handle is the driver's device object and the result its enum type;
 * both have the same representation as the opaque types applications see. */
#include "kvdevice/kv_device_i.h"
typedef KvDeviceI KvlabDevice;
#else
typedef struct KvlabDevice KvlabDevice;
typedef uint32_t KvError;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ==================================================================================
 * Life cycle and catalogue
 * ================================================================================== */

/* Writes the library's version text into text, a buffer of 64 bytes that is first cleared.
 * A null buffer: KVLAB_E_NO_MEMORY. */
KVLAB_API KvError Kvlab_GetVersion(char* text);

/* Lists the products that have a driver plug-in ("<product>dev.so") in folder, or in the driver
 * folder "kvdevice/" beside the program when folder is null or empty. The list, in upper case and
 * in the order the folder lists its files, replaces the previous one; its length is written
 * through count when count is not null. A folder that does not exist: KVLAB_E_PATH_NOT_FOUND,
 * and the previous list stays. */
KVLAB_API KvError Kvlab_GetSupportedProduct(const char* folder, int* count);

/* Copies the product name at index of the last list (at most 64 bytes with its terminator) into
 * name. An index past the end or a null buffer: KVLAB_E_INVALID_ARGUMENT, buffer untouched. */
KVLAB_API KvError Kvlab_GetProductName(unsigned int index, char* name);

/* Creates a device. name is a connection string (a product name, optionally followed by
 * comma-separated connection fields) or the path of a device settings file (any text containing
 * ".ini"), whose own folder then holds the driver. On success the handle is written through
 * handle; on failure it is left as it was. Null arguments: KVLAB_E_INVALID_ARGUMENT; settings file
 * unreadable: KVLAB_E_INI_FILE; driver cannot be loaded: KVLAB_E_LOAD_FAILED (after a message on
 * standard error); driver without a factory of its own (one that only a library it links, such
 * as this one, defines does not count), or whose factory reports success without a device:
 * KVLAB_E_NOT_AVAILABLE; otherwise the driver's code.
 * The message of a driver that cannot be loaded is the line
 *   kvlab: Kvlab_Create,<full path of the driver file>,<number>
 * where the number says why:
 *   ENOENT (2)   there is no file at that path;
 *   EACCES (13)  the file may not be read;
 *   ENOEXEC (8)  the file is there but is no library that loads here: another format or
 *                machine, a library it needs is missing, or a symbol it needs is defined nowhere;
 *   any other errno that opening the file for reading gives (ENOTDIR, ELOOP, ...).
 * A product name (or a settings file's ProductName) containing "/" names no driver: it is refused
 * unread with EACCES as a driver that cannot be loaded, so that no code is loaded from outside
 * the driver folder. */
KVLAB_API KvError Kvlab_Create(const char* name, KvlabDevice** handle);

/* Releases a device made by Kvlab_Create. It does not disconnect: call Kvlab_NeedConnect with 0
 * first. Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_Delete(KvlabDevice* device);

/* Connects the device (connect true) or disconnects it (false). Devices on one serial port share
 * one connection: the first connect of a port opens it, later ones adopt it, and the disconnect
 * that matches the port's last outstanding connect closes it. Connects and disconnects are
 * counted per port, not per device, so disconnect a device once for every connect. A network
 * device makes its first connect attempt before the call returns (against a module that does
 * not answer that takes about two seconds, one for each of its two commands); from then on a
 * thread of the device reconnects in the background whenever the connection is lost or the
 * last attempt failed. The result of the latest attempt is read with Kvlab_GetErrorCode. A
 * disconnect waits for an attempt under way, then closes the connection. Result: the device's answer to the switch (0 for the RX4070); on the first
 * connect of a serial port, the driver's failure to open it (KVLAB_E_CONNECT_FAILED,
 * KVLAB_E_NOT_AVAILABLE), and nothing is recorded. Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_NeedConnect(KvlabDevice* device, bool connect);

/* Number of devices the product's driver serves, found by creating and deleting one device
 * (without connecting it). 0 when the device cannot be created. */
KVLAB_API int Kvlab_GetDeviceCount(const char* name);

/* printf-style diagnostic text, cut to 1023 characters, to the debug output: silent unless the
 * environment variable KVLAB_DEBUG is "1" (standard error) or a file path to append to. No line
 * end is added. */
KVLAB_API void Kvlab_DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* ==================================================================================
 * Local addresses, serial ports and the network device search
 * ================================================================================== */

/* Rebuilds the list of the computer's IPv4 addresses (interfaces that are up, loopback excluded,
 * in interface order) and returns its length. The index of an address in this list is the
 * adapter index of Kvlab_NetGetLocalInfo and Kvlab_NetStartSeekDevice. When the interfaces cannot
 * be listed the list is empty and the result 0. */
KVLAB_API int Kvlab_NetGetLocalCount(void);

/* Copies the address at index of the last Kvlab_NetGetLocalCount list, with its terminator, into
 * text, a buffer of 256 bytes. Null buffer: KVLAB_E_INVALID_ARGUMENT, nothing written. Index past
 * the end: KVLAB_E_INVALID_ARGUMENT, text set to "". */
KVLAB_API KvError Kvlab_NetGetLocalInfo(unsigned int index, char* text);

/* Probes the serial ports and returns how many are present. A port is the device node ttyS<n>,
 * ttyUSB<n>, ttyACM<n> or ttyAMA<n> (n from 0 to 255) in /dev, present when it opens or exists
 * but is denied or held by another program. The environment variable KVLAB_SERIAL_DEV_DIR names
 * another folder to probe instead of /dev. */
KVLAB_API int Kvlab_SerialGetPortCount(void);

/* Probes the serial ports again and writes the full path of the port at index ("/dev/ttyUSB0";
 * families in the order above, by number within a family) into name, a buffer of 256 bytes whose
 * rest is cleared. Index past the end of this very probe, or a null buffer:
 * KVLAB_E_INVALID_ARGUMENT; a path of 256 characters or more: KVLAB_E_BUFFER_TOO_SMALL; buffer
 * untouched in both. */
KVLAB_API KvError Kvlab_SerialGetPortName(unsigned int index, char* name);

/* Starts searching the network for modules: empties the table of found modules and starts a
 * thread that, about every 2 s, broadcasts "KVPX" to UDP port 8002 and takes one reply of at
 * least 40 bytes that begins with "KVPX". An adapter index below Kvlab_NetGetLocalCount binds
 * the search to that local address and port 8002 (when that fails, "bind error!" goes to standard
 * error and the search goes on unbound); any other index leaves it unbound. A search already
 * running is stopped first. Socket cannot be made or allowed to broadcast: KVLAB_E_SOCKET. */
KVLAB_API KvError Kvlab_NetStartSeekDevice(unsigned int adapter);

/* Stops the search, waiting up to 2 s for its thread; a thread still busy then ends on its own
 * and changes nothing afterwards. The found modules stay readable until the next start. Also
 * without a running search: always KVLAB_SUCCESS. */
KVLAB_API KvError Kvlab_NetStopSeekDevice(void);

/* Number of modules found by the current or last search: one per MAC text. */
KVLAB_API int Kvlab_NetDeviceFoundCount(void);

/* Copies the latest reply of the found module at index, in ascending order of MAC text, with its
 * terminator into text, a buffer of 1024 bytes. An empty table: KVLAB_SUCCESS, buffer untouched.
 * Index past the end or a null buffer: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_NetDeviceInfoFound(unsigned int index, char* text);

/* Copies the IPv4 address of the found module at index (the reply's third field: the text after
 * its second "," up to the next "," or the reply's end; "" when the reply has fewer than two ",")
 * into text, a buffer of 1024 bytes. Null buffer or empty table: KVLAB_SUCCESS, nothing written.
 * Index past the end: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_NetDeviceIpFound(unsigned int index, char* text);

/* ==================================================================================
 * Network module settings
 * ================================================================================== */

/* Write the module's MAC address.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_WriteClientMac(KvlabDevice* device, const uint8_t* mac);

/* Commit the module's acquisition settings.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_WriteClientDaqSet(KvlabDevice* device);

/* Reset the module.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_ResetClient(KvlabDevice* device);

/* Read the module's communication watchdog time.
 * Null device: KVLAB_E_INVALID_HANDLE. Value null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_WtdGet(KvlabDevice* device, uint16_t* value);

/* Set the module's communication watchdog time.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_WtdSet(KvlabDevice* device, uint16_t value);

/* Write the module's serial-line parameters.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_WriteClientRtuParam(KvlabDevice* device, uint8_t slaveId, uint32_t baud, uint8_t parity, uint8_t stopBits);

/* Write the module's IPv4 settings and ports.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_WriteClientNetInfo(KvlabDevice* device, const int* ip, const int* mask, const int* gateway, int cmdPort, int dataPort);

/* Write the module's DHCP time.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_WriteClientDhcpTimeS(KvlabDevice* device, uint8_t seconds);

/* Read the module's channel range setting.
 * Null device: KVLAB_E_INVALID_HANDLE. First or count null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_ReadClientDoChRange(KvlabDevice* device, int* first, int* count);

/* Read the power-on output states, one byte per channel.
 * Null device: KVLAB_E_INVALID_HANDLE. States null: KVLAB_E_INVALID_ARGUMENT (count not checked). */
KVLAB_API KvError Kvlab_ReadClientDoInit(KvlabDevice* device, unsigned count, uint8_t* states);

/* Read the module's serial-line parameters.
 * Null device: KVLAB_E_INVALID_HANDLE. Any of the four null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_ReadClientRtuParam(KvlabDevice* device, uint8_t* slaveId, uint32_t* baud, uint8_t* parity, uint8_t* stopBits);

/* Read the module's DNS server address.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_ReadClientNetDNS(KvlabDevice* device, uint8_t* dns);

/* Read the module's DHCP time.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_ReadClientDhcpTimeS(KvlabDevice* device, uint8_t* seconds);

/* Read the module's firmware version text.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_ReadClientSoftVersion(KvlabDevice* device, char* text);

/* Read the module's product name text.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_ReadClientPruductName(KvlabDevice* device, char* text);

/* Read count bytes of holding registers from address into data (Modbus function 3), as count / 2
 * registers, high byte first. data must hold count bytes; it is written only on success.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_MDReadfn3(KvlabDevice* device, uint16_t address, uint8_t count, uint8_t* data);

/* Write count bytes from data to holding registers from address (Modbus function 16), high byte
 * first. data must hold count bytes; a count of 0 passes an empty block.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_MDWritefn16(KvlabDevice* device, uint16_t address, uint8_t count, const uint8_t* data);

/* Read the module's IPv4 settings, ports and MAC address, one int per byte.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_ReadClientNetInfo(KvlabDevice* device, int* ip, int* mask, int* gateway, int* cmdPort, int* dataPort, int* mac);


/* ==================================================================================
 * Device state, identity and settings
 * ================================================================================== */

/* Query the connection switch.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetNeedConnect(KvlabDevice* device, uint32_t a1);

/* The device index.
 * Null device: KVLAB_E_INVALID_HANDLE. Index null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_GetDeviceInx(KvlabDevice* device, int* index);

/* The device's IP address.
 * Null device: KVLAB_E_INVALID_HANDLE. Address null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_GetIpAddr(KvlabDevice* device, void* address);

/* The device's command port.
 * Null device: KVLAB_E_INVALID_HANDLE. Port null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_GetCmdPort(KvlabDevice* device, int* port);

/* The device's data port.
 * Null device: KVLAB_E_INVALID_HANDLE. Port null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_GetDataPort(KvlabDevice* device, int* port);

/* Version text of the driver library.
 * Null device: KVLAB_E_INVALID_HANDLE. Text null: KVLAB_E_NO_MEMORY. */
KVLAB_API KvError Kvlab_GetDevDllVersion(KvlabDevice* device, char* text);

/* Write the device settings file to path; a null or empty path writes the device's own file.
 * The file is replaced whole or not at all: when it cannot be written whole (a missing or
 * read-only folder, a full disk, a device such as /dev/full that takes no bytes),
 * KVLAB_E_INI_FILE, and the old file stays as it was. A symbolic link stays and the file it
 * names is replaced. Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SaveDeviceSet(KvlabDevice* device, const char* path);

/* Read the device name.
 * Null device: KVLAB_E_INVALID_HANDLE. Text null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_GetDeviceName(KvlabDevice* device, char* text);

/* Write the device name.
 * Null device: KVLAB_E_INVALID_HANDLE. Length 0, length > 20 or text null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_WriteDeviceName(KvlabDevice* device, unsigned length, const char* text);

/* Read the serial number text.
 * Null device: KVLAB_E_INVALID_HANDLE. Text null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_GetSerialNo(KvlabDevice* device, char* text);

/* Write the serial number text.
 * Null device: KVLAB_E_INVALID_HANDLE. Length > 20 or text null: KVLAB_E_INVALID_ARGUMENT (length 0 is passed on). */
KVLAB_API KvError Kvlab_WriteSerialNo(KvlabDevice* device, unsigned length, const char* text);

/* Device information.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetDeviceInfo(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Data port.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SetDataPort(KvlabDevice* device, uint32_t a1);

/* Write a word to a port.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_Outw(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Base address.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetBaseAddr(KvlabDevice* device, uint32_t a1);

/* The device's last error.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetErrorCode(KvlabDevice* device);

/* Product name of the device's settings.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetIniProductName(KvlabDevice* device, char* text);


/* ==================================================================================
 * Channel counts (results are counts, not codes)
 * ================================================================================== */

/* Number of analog input channels.
 * Null device: 0. */
KVLAB_API int Kvlab_AdGetChMaxCount(KvlabDevice* device);

/* Number of digital input channels.
 * Null device: 0. */
KVLAB_API int Kvlab_DiGetChMaxCount(KvlabDevice* device);

/* Number of digital output channels.
 * Null device: 0. */
KVLAB_API int Kvlab_DoGetChMaxCount(KvlabDevice* device);

/* Number of digital I/O channels.
 * Null device: 0. */
KVLAB_API int Kvlab_IoGetChMaxCount(KvlabDevice* device);

/* Number of counter channels.
 * Null device: 0. */
KVLAB_API int Kvlab_CtGetChMaxCount(KvlabDevice* device);

/* Number of encoder channels.
 * Null device: 0. */
KVLAB_API int Kvlab_EcGetChMaxCount(KvlabDevice* device);

/* Number of PWM channels.
 * Null device: 0. */
KVLAB_API int Kvlab_PwmGetChMaxCount(KvlabDevice* device);

/* Number of analog output channels.
 * Null device: 0. */
KVLAB_API int Kvlab_DaGetChMaxCount(KvlabDevice* device);

/* Number of digital I/O direction groups.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API int Kvlab_IoGetDirMaxCount(KvlabDevice* device);


/* ==================================================================================
 * Digital inputs and outputs
 * ================================================================================== */

/* Digital I/O channels of buffered acquisition.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_IoSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count);

/* Digital input channels of buffered acquisition (the RX4070 writes them to the module).
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DiSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count);

/* Read count digital inputs from start, one byte 0 or 1 each.
 * Null device: KVLAB_E_INVALID_HANDLE. n = DiGetChMaxCount: start < n and start + count <= n, else KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_DiReadOnce(KvlabDevice* device, int start, int count, uint8_t* states);

/* Write count digital outputs from start, one byte 0 or 1 each.
 * Null device: KVLAB_E_INVALID_HANDLE. n = DoGetChMaxCount: start < n and start + count <= n, else KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_DoWriteOnce(KvlabDevice* device, int start, int count, const uint8_t* states);

/* Write digital I/O once.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_IoWriteOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3);

/* Directions of the digital I/O groups.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_IoSetDirAll(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Read digital I/O once.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_IoReadOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3);


/* ==================================================================================
 * Analog input
 * ================================================================================== */

/* Read analog inputs once.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_AdReadOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);

/* Analog input channels of buffered acquisition.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_AdSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count);

/* Input range code of one analog input channel.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_AdSetRange(KvlabDevice* device, unsigned ch, int range);

/* Read back that code.
 * Null device: KVLAB_E_INVALID_HANDLE. Range null, or ch >= AdGetChMaxCount: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_AdGetRange(KvlabDevice* device, unsigned ch, int* range);

/* Analog input oversampling.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_AdSetOversample(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Analog input oversampling.
 * Null device: KVLAB_E_INVALID_HANDLE. Out null: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_AdGetOverSample(KvlabDevice* device, uint32_t a1, void* out);

/* First channel of the analog input FIFO.
 * Null device: KVLAB_E_INVALID_HANDLE. Out null: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_AdGetFifoBeginCh(KvlabDevice* device, void* out);

/* Channel count of the analog input FIFO.
 * Null device: KVLAB_E_INVALID_HANDLE. Out null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_AdGetFifoChCount(KvlabDevice* device, void* out);

/* Store a 16-bit zero calibration code in the device.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= AdGetChMaxCount: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_RomAdWriteZeroCodeI16(KvlabDevice* device, unsigned ch, uint32_t code);

/* Store a 16-bit full-scale calibration code in the device.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= AdGetChMaxCount: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_RomAdWriteFullCodeI16(KvlabDevice* device, unsigned ch, uint32_t code);

/* Store a zero calibration code in the device.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= AdGetChMaxCount: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_RomAdWriteZeroCode(KvlabDevice* device, unsigned ch, double code);

/* Store a full-scale calibration code in the device.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= AdGetChMaxCount: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_RomAdWriteFullCode(KvlabDevice* device, unsigned ch, double code);

/* Read the 16-bit zero and full-scale codes.
 * Null device: KVLAB_E_INVALID_HANDLE. Zero or full null, or ch >= AdGetChMaxCount: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_AdReadZeroFullCodeI16(KvlabDevice* device, unsigned ch, void* zero, void* full);

/* Read the zero and full-scale values and codes of one analog input channel; the result is that
 * of the code read.
 * Null device: KVLAB_E_INVALID_HANDLE. Any pointer null, or ch >= AdGetChMaxCount: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_AdGetZeroFullAll(KvlabDevice* device, unsigned ch, void* zeroCode, void* fullCode, void* zeroValue, void* fullValue);

/* The zero and full-scale values in use.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= AdGetChMaxCount, zero or full null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_AdGetZeroFullValue(KvlabDevice* device, unsigned ch, void* zero, void* full);

/* Number of analog input range codes.
 * Null device: KVLAB_E_INVALID_HANDLE. Result is a count. */
KVLAB_API int Kvlab_AdGetRangeCount(KvlabDevice* device);

/* The range code at index; 9 when index is out of range.
 * Null device: KVLAB_E_INVALID_HANDLE. Result is a range code. */
KVLAB_API int Kvlab_AdGetKvlabRange(KvlabDevice* device, unsigned index);

/* Reset the analog input part.
 * Null device: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_AdReset(KvlabDevice* device);


/* ==================================================================================
 * Analog output
 * ================================================================================== */

/* Number of points of the analog output correction table.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaGetPwlCount(KvlabDevice* device, int* count);

/* Output codes of one correction point for count channels.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaGetPwlCode(KvlabDevice* device, unsigned point, unsigned count, int* codes);

/* Analog output mode.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaSetOutMode(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3);

/* Analog output mode.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= DaGetChMaxCount, out1 or out2 null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_DaGetOutMode(KvlabDevice* device, unsigned ch, void* out1, void* out2);

/* Write one analog output value.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaWriteOnce(KvlabDevice* device, uint32_t ch, double value);

/* Number of analog output FIFO groups.
 * Null device: KVLAB_E_INVALID_HANDLE. Result is a count. */
KVLAB_API int Kvlab_DaFifoGetGroupCount(KvlabDevice* device);

/* Channels of an output FIFO group.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaFifoSetChRange(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3);

/* Channels of an output FIFO group.
 * Null device: KVLAB_E_INVALID_HANDLE. Group >= DaFifoGetGroupCount, n > DaFifoGetGroupChMaxCount(group), or out null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_DaFifoGetChRange(KvlabDevice* device, unsigned group, unsigned n, void* out);

/* Enable the output FIFO.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaFifoEnable(KvlabDevice* device, uint32_t a1);

/* Write values into the output FIFO.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaFifoWriteValue(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3);

/* Used size of the output FIFO in bytes.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaFifoUsedSizeBC(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Capacity of the output FIFO in bytes.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaFifoGetMaxSizeBC(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Data size of the output FIFO in bytes.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaFifoDataSizeBC(KvlabDevice* device, uint32_t a1);

/* Analog output frequency.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaSetFreq(KvlabDevice* device, uint32_t ch, double frequency);

/* Analog output frequency.
 * Null device: 2147483653.0 (KVLAB_E_INVALID_HANDLE as a double). Result is a double. */
KVLAB_API double Kvlab_DaGetFreq(KvlabDevice* device, uint32_t ch);

/* Start the analog output clock.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaClkStart(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Automatic output size of a FIFO group in bytes.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaFifoSetAutoOutSizeBC(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Automatic output size of a FIFO group in bytes.
 * Null device: KVLAB_E_INVALID_HANDLE. Group >= DaFifoGetGroupCount or out null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_DaFifoGetAutoOutSizeBC(KvlabDevice* device, unsigned group, void* out);

/* Number of channels of an output FIFO group.
 * Null device: KVLAB_E_INVALID_HANDLE. Result is a count. */
KVLAB_API int Kvlab_DaFifoGetGroupChMaxCount(KvlabDevice* device, unsigned group);

/* Output waveform amplitudes.
 * Null device: KVLAB_E_INVALID_HANDLE. Third or fourth argument null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_DaSetWaveAmp(KvlabDevice* device, uint32_t a1, uint32_t a2, const void* p3, const void* p4, uint32_t a5);

/* Output waveform amplitudes.
 * Null device: KVLAB_E_INVALID_HANDLE. n = 0, first + n > DaGetChMaxCount, out1 or out2 null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_DaGetWaveAmp(KvlabDevice* device, unsigned first, unsigned n, void* out1, void* out2);

/* Store an output correction value in the device.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= DaGetChMaxCount: KVLAB_E_INVALID_ARGUMENT (ch is the second argument). */
KVLAB_API KvError Kvlab_RomDaSetPwlValue(KvlabDevice* device, uint32_t a1, unsigned ch, uint32_t a2, double value);

/* Read an output correction value from the device.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= DaGetChMaxCount, out1 or out2 null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_RomDaGetPwlValue(KvlabDevice* device, unsigned ch, uint32_t a1, void* out1, void* out2);

/* Output waveform adjustment.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaSetWaveAdj(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);

/* Output waveform adjustment.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaGetWaveAdj(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);

/* Load all output correction values from the device.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_RomDaGetPwlValueAll(KvlabDevice* device);

/* Output correction values.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaGetPwlValue(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);

/* Enable analog output.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaEnableOut(KvlabDevice* device, uint32_t a1);


/* ==================================================================================
 * Counters and encoders
 * ================================================================================== */

/* Counter channels of buffered acquisition.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_CtSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count);

/* Encoder channels of buffered acquisition.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_EcSetBufferChRange(KvlabDevice* device, unsigned first, unsigned count);

/* Modes of n counters.
 * Null device: KVLAB_E_INVALID_HANDLE. n > CtGetChMaxCount or modes null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_CtSetModeAll(KvlabDevice* device, unsigned n, const void* modes);

/* Modes of n counters.
 * Null device: KVLAB_E_INVALID_HANDLE. n > CtGetChMaxCount or modes null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_CtGetModeAll(KvlabDevice* device, unsigned n, void* modes);

/* Counter base frequency.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= CtGetChMaxCount: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_CtSetFreqBase(KvlabDevice* device, unsigned ch, double freqBase);

/* Counter base frequency.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= CtGetChMaxCount or freqBase null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_CtGetFreqBase(KvlabDevice* device, unsigned ch, void* freqBase);

/* Counter input filter.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= CtGetChMaxCount: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_CtSetFilter(KvlabDevice* device, unsigned ch, uint32_t filter);

/* Counter input filter.
 * Null device: KVLAB_E_INVALID_HANDLE. ch >= CtGetChMaxCount or filter null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_CtGetFilter(KvlabDevice* device, unsigned ch, void* filter);

/* Clear counters.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_CtClearAll(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Range of the counter base frequency.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_CtGetFreqBaseRange(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Read counters once.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_CtReadOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);

/* Clear encoders.
 * Null device: KVLAB_E_INVALID_HANDLE. Same function as Kvlab_EcClearAll. */
KVLAB_API KvError Kvlab_EcClear(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Clear encoders.
 * Null device: KVLAB_E_INVALID_HANDLE. Same function as Kvlab_EcClear. */
KVLAB_API KvError Kvlab_EcClearAll(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Read encoders once.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_EcReadOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);


/* ==================================================================================
 * PWM outputs
 * ================================================================================== */

/* PWM pulse count.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_PwmSetCount(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* PWM base clock.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_PwmSetBaseClk(KvlabDevice* device, double a1, uint32_t a2, uint32_t a3, uint32_t a4);

/* Whether PWM output has ended.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_PwmIsOver(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* PWM pulse.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_PwmSetPulse(KvlabDevice* device, uint32_t a1, double a2, double a3, uint32_t a4, uint32_t a5);

/* PWM phase.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_PwmSetPhase(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Start PWM outputs.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_PwmStartAll(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Highest PWM base clock.
 * Null device: KVLAB_E_INVALID_HANDLE. Out null: KVLAB_E_INVALID_ARGUMENT. */
KVLAB_API KvError Kvlab_PwmGetMaxBaseClk(KvlabDevice* device, void* out);


/* ==================================================================================
 * Acquisition and buffered data
 * ================================================================================== */

/* Group (scan) frequency.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SetDaqGroupFreq(KvlabDevice* device, double frequency);

/* Group (scan) frequency.
 * Null device: 2147483653.0 (KVLAB_E_INVALID_HANDLE as a double). Result is a double. */
KVLAB_API double Kvlab_GetDaqGroupFreq(KvlabDevice* device);

/* Trigger count.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SetDaqTriCount(KvlabDevice* device, int count);

/* Trigger count.
 * Null device: KVLAB_E_INVALID_HANDLE. Count null: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetDaqTriCount(KvlabDevice* device, int* count);

/* Trigger source.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SetDaqTriSource(KvlabDevice* device, int source);

/* Trigger source.
 * Null device: KVLAB_E_INVALID_HANDLE. Source null: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetDaqTriSource(KvlabDevice* device, int* source);

/* Trigger mode.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SetDaqTriMode(KvlabDevice* device, int mode);

/* Trigger mode.
 * Null device: KVLAB_E_INVALID_HANDLE. Mode null: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetDaqTriMode(KvlabDevice* device, int* mode);

/* Sample clock source.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SetDaqClkSource(KvlabDevice* device, int source);

/* Sample clock source.
 * Null device: KVLAB_E_INVALID_HANDLE. Source null: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetDaqClkSource(KvlabDevice* device, int* source);

/* Start buffered acquisition.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaqStart(KvlabDevice* device);

/* Stop buffered acquisition.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_DaqStop(KvlabDevice* device);

/* Bytes waiting in the hardware buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_HFGetCanReadBytesCount(KvlabDevice* device, uint32_t a1);

/* Bytes waiting and lost in the hardware buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_HFGetCanReadAndLostBytesCount(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Read from the hardware buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_HFRead(KvlabDevice* device, uint32_t a1, uint32_t a2);

/* Bytes waiting in the software ring buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SFGetCanReadBytesCount(KvlabDevice* device, unsigned* count);

/* Read whole sample groups from the software ring buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SFRead(KvlabDevice* device, unsigned size, void* buffer, unsigned* got);

/* Bytes per sample group.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetDaqBytesCountPerTime(KvlabDevice* device, unsigned* bytesPerGroup);

/* Bytes per second.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetDaqBytesCountPerS(KvlabDevice* device, uint32_t a1);

/* Analog input values out of a raw buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_BufferAdGetData(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6);

/* Counter values out of a raw buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_BufferCtGetData(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6);

/* Encoder codes out of a raw buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_BufferEcGetCode(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5);

/* Digital I/O codes out of a raw buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_BufferIoGetCode(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);

/* Digital input codes out of a raw buffer.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_BufferDiGetCode(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);

/* Whole sample groups in a byte count.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_BufferGetGcFromBc(KvlabDevice* device, unsigned byteCount, unsigned* groupCount);

/* Read all inputs once.
 * Null device: KVLAB_E_INVALID_HANDLE. Result of the operation ignored; returns 0. */
KVLAB_API KvError Kvlab_ReadAllValueOnce(KvlabDevice* device, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8, uint32_t a9, uint32_t a10);

/* Lowest acquisition frequency.
 * Null device: 2147483653.0 (KVLAB_E_INVALID_HANDLE as a double). Result is a double. */
KVLAB_API double Kvlab_GetDaqMinFreq(KvlabDevice* device);

/* Highest acquisition frequency.
 * Null device: 2147483653.0 (KVLAB_E_INVALID_HANDLE as a double). Result is a double. */
KVLAB_API double Kvlab_GetDaqMaxFreq(KvlabDevice* device);

/* Base clock frequency.
 * Null device: 2147483653.0 (KVLAB_E_INVALID_HANDLE as a double). Result is a double. */
KVLAB_API double Kvlab_GetBaseFreq(KvlabDevice* device);

/* Group count.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_SetGroupCount(KvlabDevice* device, uint32_t a1);

/* Group count.
 * Null device: KVLAB_E_INVALID_HANDLE. */
KVLAB_API KvError Kvlab_GetGroupCnt(KvlabDevice* device, uint32_t a1);

#ifdef __cplusplus
}
#endif

#endif /* KVLAB_KVLAB_H */
