/* Result codes of the kvlab API and of every device operation. 0 is success; every failure
 * has the top bit set, so read as a signed 32-bit value it is negative. This header is plain C
 * and is installed with the public API header. */
#ifndef KVDEVICE_KV_RESULT_CODES_H
#define KVDEVICE_KV_RESULT_CODES_H

#define KVLAB_SUCCESS                0x00000000u /* the operation succeeded */
#define KVLAB_E_NOT_IMPLEMENTED      0x80000001u /* the device does not implement this operation */
#define KVLAB_E_INVALID_ARGUMENT     0x80000002u /* null pointer, index, channel, count or range out of bounds */
#define KVLAB_E_BUFFER_TOO_SMALL     0x80000003u /* a text does not fit the caller's buffer */
#define KVLAB_E_INVALID_HANDLE       0x80000005u /* null device handle, or null output pointer of some calls */
#define KVLAB_E_NOT_SUPPORTED        0x80000006u /* the device does not support this operation */
#define KVLAB_E_NO_MEMORY            0x80000007u /* out of memory; also a null version text buffer */
#define KVLAB_E_NOT_AVAILABLE        0x80000008u /* driver without factory; no serial connection to make or close */
#define KVLAB_E_TIMEOUT              0x8000000Au /* no reply within the time-out */
#define KVLAB_E_LOAD_FAILED          0x8000000Bu /* a driver file cannot be loaded */
#define KVLAB_E_INI_FILE             0x8000000Cu /* a device settings file cannot be read or written */
#define KVLAB_E_PATH_NOT_FOUND       0x8000000Fu /* the driver folder does not exist */
#define KVLAB_E_CONNECT_FAILED       0x80000010u /* the Modbus connection cannot be made or is missing */
#define KVLAB_E_ILLEGAL_DATA_ADDRESS 0x80000011u /* Modbus exception 2 */
#define KVLAB_E_ILLEGAL_DATA_VALUE   0x80000012u /* Modbus exception 3 */
#define KVLAB_E_BAD_REPLY            0x80000013u /* a reply failed its check */
#define KVLAB_E_READ_FAILED          0x80000014u /* any other failed Modbus read; error reply without detail */
#define KVLAB_E_SOCKET               0x80000015u /* network start-up, send or socket option failed */
#define KVLAB_E_RECEIVE_FAILED       0x80000016u /* receiving a UDP reply failed other than by time-out */
#define KVLAB_E_WRITE_FAILED         0x8000001Fu /* any other failed Modbus write; a datagram sent short */
#define KVLAB_E_TCP_CONNECT_FAILED   0x80000020u /* the Modbus TCP connect failed */
#define KVLAB_E_WRITE_BAD_CRC        0x80000023u /* bad checksum on a Modbus write */
#define KVLAB_E_NO_PRODUCT_NAME      0x80000028u /* a device settings file that names no product */
#define KVLAB_E_NOT_READY            0x8000002Au /* the module did not report itself ready in time */
#define KVLAB_E_REPLY_MISMATCH       0x8000002Du /* a Modbus read returned another count than asked */
#define KVLAB_E_ALREADY_OPEN         0x8000002Fu /* the device already holds a Modbus connection */

#endif
