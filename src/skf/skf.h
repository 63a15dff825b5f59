/*
 * SKF (GM/T 0016) types, records, constants and entry points.
 *
 * One definition for both sides of the token library boundary: the daemon
 * resolves the entry points at run time into function pointers typed after
 * the prototypes below, and the simulated token library implements them.
 * Plain C; no Qt, no C++ outside the extern "C" guard.
 */
#ifndef LIRN_SKF_H
#define LIRN_SKF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ types */

typedef int8_t INT8;
/* Fixed-width integer types throughout, so every integer field and parameter below has the same
   width on every target. */
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
/* BOOL is a 4-byte signed int, not C++ bool: any nonzero value is true, and the remote
   SKF_GetPINInfo turns the helper's 32-bit word into one with a plain cast. */
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
/* ULONG is fixed at 32 bits, not unsigned long, which is 64 bits on 64-bit Linux; a library built
   with the wider ULONG writes 8 bytes through a 4-byte ULONG*, the case the loader's
   kBuiltForWideUlong line reports. */
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
typedef CHAR *LPSTR;
/* An opaque pointer: DEVHANDLE, HAPPLICATION and HCONTAINER are plain aliases, so the compiler
   never tells a device handle from a key handle. The remote entry points assert it is 8 bytes and
   carry the helper's number and generation in it. */
typedef void *HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
/* Defined only when absent, so this header can follow another that already defines them. */
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* Default visibility keeps each SKF_ symbol exported even from a library built with hidden
   visibility, so the names can still be resolved at run time. */
#define DEVAPI __attribute__((visibility("default")))

/* ------------------------------------------------------------- constants */

#define MAX_IV_LEN 32
/* Sizes of the records' fixed arrays; the ECC ones are bit counts, divided by 8 where used: 512
   bits give 64-byte coordinates. */
#define MAX_FILE_NAME_SIZE 32
#define MAX_FILE_CONTAINER_NAME_SIZE 64
#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512

/* The ulPINType values of SKF_VerifyPIN, SKF_ChangePIN and SKF_GetPINInfo. */
#define ADMIN_TYPE 0
#define USER_TYPE 1

/* Bit masks: SECURE_ANYONE_ACCOUNT, 0xFF, includes both the admin bit 0x01 and the user bit 0x10. */
#define SECURE_NEVER_ACCOUNT 0x00000000
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
#define SECURE_ANYONE_ACCOUNT 0x000000FF

#define DEV_ABSENT_STATE 0x00000000
#define DEV_PRESENT_STATE 0x00000001
#define DEV_UNKNOW_STATE 0x00000002

#define DEV_EVENT_INSERTED 1
#define DEV_EVENT_REMOVED 2

#define CONTAINER_TYPE_EMPTY 0
#define CONTAINER_TYPE_RSA 1
#define CONTAINER_TYPE_SM2 2

#define PADDING_NONE 0
#define PADDING_PKCS5 1

/* Every bit set: the largest value a ULONG timeout can take. */
#define LOCKDEV_FOREVER 0xFFFFFFFFu

/* Block cipher algorithm ids: algorithm | mode. */
#define SGD_ECB 0x00000001
/* Mode bits, one per bit of the low byte, OR'ed with an algorithm's base id: SGD_SM4 0x400 |
   SGD_ECB 0x1 gives SGD_SM4_ECB 0x401. */
#define SGD_CBC 0x00000002
#define SGD_CFB 0x00000004
#define SGD_OFB 0x00000008
#define SGD_MAC 0x00000010

/* The combined ids are written out but equal base | mode: SGD_SSF33_MAC is 0x200 | 0x10 = 0x210,
   and id & 0xFF gives the mode back. */
#define SGD_SM1 0x00000100
#define SGD_SM1_ECB 0x00000101
#define SGD_SM1_CBC 0x00000102
#define SGD_SM1_CFB 0x00000104
#define SGD_SM1_OFB 0x00000108
#define SGD_SM1_MAC 0x00000110
#define SGD_SSF33 0x00000200
#define SGD_SSF33_ECB 0x00000201
#define SGD_SSF33_CBC 0x00000202
#define SGD_SSF33_CFB 0x00000204
#define SGD_SSF33_OFB 0x00000208
#define SGD_SSF33_MAC 0x00000210
#define SGD_SM4 0x00000400
#define SGD_SM4_ECB 0x00000401
#define SGD_SM4_CBC 0x00000402
#define SGD_SM4_CFB 0x00000404
#define SGD_SM4_OFB 0x00000408
#define SGD_SM4_MAC 0x00000410

/* Asymmetric ids lie above 0xFFFF, clear of the block cipher range; the four SM2 ids each add one
   bit, 0x100 to 0x800, to 0x00020000. */
#define SGD_RSA 0x00010000
#define SGD_SM2 0x00020100
#define SGD_SM2_1 0x00020200
#define SGD_SM2_2 0x00020400
#define SGD_SM2_3 0x00020800

/* Hash ids reuse the mode values: SGD_SM3 and SGD_ECB are both 1, so an id is read as hash or mode
   only by the parameter it is passed in. */
#define SGD_SM3 0x00000001
#define SGD_SHA1 0x00000002
#define SGD_SHA256 0x00000004

/* ----------------------------------------------------------- error codes */

#define SAR_OK 0x00000000
/* SAR_OK alone is zero; every failure is 0x0A000000 plus an index running without gaps from 0x01
   to 0x32, 50 codes in all. */
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
/* Also what the daemon's SkfApi answers for an entry point the library has but the daemon does not
   forward. */
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_FILEERR 0x0A000004
/* Also returned by the remote entry points, without asking the helper, for a handle whose helper
   is gone. */
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_MODULUSLENERR 0x0A00000B
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_OBJERR 0x0A00000D
#define SAR_MEMORYERR 0x0A00000E
#define SAR_TIMEOUTERR 0x0A00000F
/* Also returned before anything is sent when the input exceeds helper_protocol::kMaxData. */
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRANDERR 0x0A000012
#define SAR_HASHOBJERR 0x0A000013
#define SAR_HASHERR 0x0A000014
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSAMODULUSLENERR 0x0A000016
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017
#define SAR_RSAENCERR 0x0A000018
#define SAR_RSADECERR 0x0A000019
#define SAR_HASHNOTEQUALERR 0x0A00001A
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
#define SAR_NOTEXPORTERR 0x0A00001D
#define SAR_DECRYPTPADERR 0x0A00001E
#define SAR_MACLENERR 0x0A00001F
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_NOT_EVENTERR 0x0A000022
#define SAR_DEVICE_REMOVED 0x0A000023
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029
#define SAR_USER_TYPE_INVALID 0x0A00002A
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032

/* --------------------------------------------------------------- records */

#pragma pack(push, 1)

typedef struct Struct_Version {
    /* Two bytes with no padding under pack(1), so DEVINFO's VERSION fields take 2 bytes each and
       leave the ULONGs after them off a 4-byte boundary. */
    BYTE major;
    BYTE minor;
} VERSION;

/* Byte-packed: Version 2 + Manufacturer 64 + Issuer 64 puts Label at 130; Label and SerialNumber
   at 32 each plus two VERSIONs end at 198, eight ULONGs end at 230 and Reserved at 294, the
   figures the asserts below pin. */
typedef struct Struct_DEVINFO {
    VERSION Version;
    /* These char arrays need not end in a NUL; labelText reads Label with strnlen bounded by its
       32 bytes, so a full label is kept whole. */
    CHAR Manufacturer[64];
    CHAR Issuer[64];
    CHAR Label[32];
    CHAR SerialNumber[32];
    VERSION HWVersion;
    VERSION FirmwareVersion;
    /* AlgSymCap starts at 198, not a multiple of 4: natural alignment would pad 2 bytes here and
       move DevAuthAlgId from 210 to 212, the layout the loader's kAlignedDevInfo line names. */
    ULONG AlgSymCap;
    ULONG AlgAsymCap;
    ULONG AlgHashCap;
    /* Read at the wrong offset, an SGD_SM4_ECB here shows as 0x04010000, the figure the loader's
       alignment line quotes. */
    ULONG DevAuthAlgId;
    ULONG TotalSpace;
    ULONG FreeSpace;
    ULONG MaxECCBufferSize;
    ULONG MaxBufferSize;
    /* A library that leaves Reserved alone writes only the first 230 bytes, the other figure the
       layout line reports. */
    BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

/* 32 + 3 × 4 = 44 bytes, asserted below; SKF_EncryptInit takes it by value and the remote version
   sends its 44 bytes as they lie. */
typedef struct Struct_BLOCKCIPHERPARAM {
    BYTE IV[MAX_IV_LEN];
    ULONG IVLen;
    ULONG PaddingType;
    ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

typedef struct Struct_FILEATTRIBUTE {
    CHAR FileName[32];
    ULONG FileSize;
    ULONG ReadRights;
    ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

/* 8 + 256 + 4 = 268 bytes; Modulus holds up to MAX_RSA_MODULUS_LEN bytes, 2048 bits. */
typedef struct Struct_RSAPUBLICKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

/* The five half-modulus fields are 128 bytes each: 8 + 256 + 4 + 256 + 5 × 128 = 1164 bytes. */
typedef struct Struct_RSAPRIVATEKEYBLOB {
    ULONG AlgID;
    ULONG BitLen;
    BYTE Modulus[MAX_RSA_MODULUS_LEN];
    BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
    BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
    BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
    BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

/* 4 + 64 + 64 = 132 bytes, which ENVELOPEDKEYBLOB embeds as PubKey. */
typedef struct Struct_ECCPUBLICKEYBLOB {
    ULONG BitLen;
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

/* 4 + 64 = 68 bytes, PrivateKey sized from the 512-bit modulus maximum. */
typedef struct Struct_ECCPRIVATEKEYBLOB {
    ULONG BitLen;
    BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

/* 64 + 64 + 32 + 4 + 1 = 165 bytes as asserted: Cipher is declared with one byte, so sizeof counts
   one byte of ciphertext whatever CipherLen says. */
typedef struct Struct_ECCCIPHERBLOB {
    BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE HASH[32];
    ULONG CipherLen;
    BYTE Cipher[1];
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

typedef struct Struct_ECCSIGNATUREBLOB {
    BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
    BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

/* 3 × 4 + 64 + 132 + 165 = 373 bytes as asserted; the embedded ECCCIPHERBLOB keeps its one-byte
   Cipher, and nothing follows it inside this record. */
typedef struct SKF_ENVELOPEDKEYBLOB {
    ULONG Version;
    ULONG ulSymmAlgID;
    ULONG ulBits;
    BYTE cbEncryptedPriKey[64];
    ECCPUBLICKEYBLOB PubKey;
    ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

#pragma pack(pop)

#ifdef __cplusplus
/* Checked only in C++ compiles, with the GCC and Clang __builtin_offsetof; a C compile of this
   header sees none of them. */
static_assert(sizeof(DEVINFO) == 294, "DEVINFO must be byte-packed");
static_assert(__builtin_offsetof(DEVINFO, Label) == 130, "DEVINFO.Label offset");
static_assert(__builtin_offsetof(DEVINFO, DevAuthAlgId) == 210, "DEVINFO.DevAuthAlgId offset");
static_assert(sizeof(BLOCKCIPHERPARAM) == 44, "BLOCKCIPHERPARAM size");
static_assert(sizeof(ECCCIPHERBLOB) == 165, "ECCCIPHERBLOB size");
static_assert(sizeof(ENVELOPEDKEYBLOB) == 373, "ENVELOPEDKEYBLOB size");
#endif

/* ---------------------------------------------------------- entry points */

/* Device management */
ULONG DEVAPI SKF_WaitForDevEvent(LPSTR szDevName, ULONG *pulDevNameLen, ULONG *pulEvent);
/* Each entry point returns a ULONG code, SAR_OK on success, and gives its results through pointer
   parameters. */
ULONG DEVAPI SKF_CancelWaitForDevEvent(void);
/* szNameList receives names each ended by a NUL, the list ended by an empty name; *pulSize goes in
   as the buffer's size and comes back as the size the library gave. */
ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG *pulSize);
/* The remote version writes *phDev only when the code is SAR_OK, and fails the call before sending
   if szName is longer than helper_protocol::kMaxName. */
ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE *phDev);
ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev);
ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG *pulDevState);
ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel);
/* The remote version copies the helper's whole 294-byte record into *pDevInfo, on failure too, and
   notes the layout only after SAR_OK. */
ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO *pDevInfo);
ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut);
ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev);
ULONG DEVAPI SKF_Transmit(DEVHANDLE hDev, BYTE *pbCommand, ULONG ulCommandLen, BYTE *pbData, ULONG *pulDataLen);

/* Access control */
ULONG DEVAPI SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE *pbKeyValue, ULONG ulKeyLen);
/* The remote version sends exactly ulLen bytes and answers the code alone. */
ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE *pbAuthData, ULONG ulLen);
ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                           ULONG *pulRetryCount);
/* Forwarded for ukeyctl, though the daemon never calls it. */
ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG *pulMaxRetryCount,
                            ULONG *pulRemainRetryCount, BOOL *pbDefaultPin);
/* *pulRetryCount takes the tries left that the library reports, written by the remote version
   whatever the code; a count above kMostPinTries, 255, is not believed. */
ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG *pulRetryCount);
ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG *pulRetryCount);

/* Applications */
ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,
                                   LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                                   HAPPLICATION *phApplication);
ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG *pulSize);
ULONG DEVAPI SKF_DeleteApplication(DEVHANDLE hDev, LPSTR szAppName);
ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION *phApplication);
ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication);

/* Files */
ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                            ULONG ulWriteRights);
ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName);
ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG *pulSize);
ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE *pFileInfo);
ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE *pbOutData,
                          ULONG *pulOutLen);
ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE *pbData, ULONG ulSize);

/* Containers */
ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER *phContainer);
ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName);
ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER *phContainer);
ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer);
ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG *pulSize);
ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG *pulContainerType);
ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert, ULONG ulCertLen);
ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbCert, ULONG *pulCertLen);

/* Cryptographic services */
ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE *pbRandom, ULONG ulRandomLen);
ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB *pBlob);
ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE *pbWrappedKey, ULONG ulWrappedKeyLen,
                                  BYTE *pbEncryptedData, ULONG ulEncryptedDataLen);
ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE *pbData, ULONG ulDataLen, BYTE *pbSignature,
                             ULONG *pulSignLen);
ULONG DEVAPI SKF_RSAVerify(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbData, ULONG ulDataLen,
                           BYTE *pbSignature, ULONG ulSignLen);
ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB *pPubKey, BYTE *pbData,
                                     ULONG *pulDataLen, HANDLE *phSessionKey);
ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE hDev, RSAPUBLICKEYBLOB *pRSAPubKeyBlob, BYTE *pbInput,
                                       ULONG ulInputLen, BYTE *pbOutput, ULONG *pulOutputLen);
ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE hDev, RSAPRIVATEKEYBLOB *pRSAPriKeyBlob, BYTE *pbInput,
                                       ULONG ulInputLen, BYTE *pbOutput, ULONG *pulOutputLen);
ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pBlob);
ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, ENVELOPEDKEYBLOB *pEnvelopedKeyBlob);
ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE *pbDigest, ULONG ulDigestLen, ECCSIGNATUREBLOB *pSignature);
ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB *pPubKey,
                                     ECCCIPHERBLOB *pData, HANDLE *phSessionKey);
ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbPlainText,
                               ULONG ulPlainTextLen, ECCCIPHERBLOB *pCipherText);
ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE hDev, ECCPUBLICKEYBLOB *pECCPubKeyBlob, BYTE *pbData, ULONG ulDataLen,
                              ECCSIGNATUREBLOB *pSignature);
ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER hContainer, ULONG ulAlgId,
                                              ECCPUBLICKEYBLOB *pTempECCPubKeyBlob, BYTE *pbID, ULONG ulIDLen,
                                              HANDLE *phAgreementHandle);
/* hContainer is typed HANDLE here and HCONTAINER in its siblings; both are the same void *. */
ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HANDLE hContainer, ULONG ulAlgId,
                                                    ECCPUBLICKEYBLOB *pSponsorECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB *pSponsorTempECCPubKeyBlob,
                                                    ECCPUBLICKEYBLOB *pTempECCPubKeyBlob, BYTE *pbID, ULONG ulIDLen,
                                                    BYTE *pbSponsorID, ULONG ulSponsorIDLen, HANDLE *phKeyHandle);
ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE hAgreementHandle, ECCPUBLICKEYBLOB *pECCPubKeyBlob,
                                    ECCPUBLICKEYBLOB *pTempECCPubKeyBlob, BYTE *pbID, ULONG ulIDLen,
                                    HANDLE *phKeyHandle);
ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE *pbBlob, ULONG *pulBlobLen);
ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE *pbWrapedData, ULONG ulWrapedLen,
                                  HANDLE *phKey);
/* No key length is passed: the remote version sends helper_protocol::kSymmKeySize bytes from
   pbKey, and writes *phKey only on SAR_OK. */
ULONG DEVAPI SKF_SetSymmKey(DEVHANDLE hDev, BYTE *pbKey, ULONG ulAlgID, HANDLE *phKey);
/* By value: the callee gets its own 44-byte copy, where SKF_MacInit takes the same record by
   pointer. */
ULONG DEVAPI SKF_EncryptInit(HANDLE hKey, BLOCKCIPHERPARAM EncryptParam);
/* *pulEncryptedLen goes in as pbEncryptedData's size and comes back as the length produced; the
   remote version copies at most kMaxData bytes, wipes its own copy, and refuses ulDataLen above
   kMaxData. */
ULONG DEVAPI SKF_Encrypt(HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData, ULONG *pulEncryptedLen);
ULONG DEVAPI SKF_EncryptUpdate(HANDLE hKey, BYTE *pbData, ULONG ulDataLen, BYTE *pbEncryptedData,
                               ULONG *pulEncryptedLen);
ULONG DEVAPI SKF_EncryptFinal(HANDLE hKey, BYTE *pbEncryptedData, ULONG *pulEncryptedDataLen);
ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam);
ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen, BYTE *pbData, ULONG *pulDataLen);
ULONG DEVAPI SKF_DecryptUpdate(HANDLE hKey, BYTE *pbEncryptedData, ULONG ulEncryptedLen, BYTE *pbData,
                               ULONG *pulDataLen);
ULONG DEVAPI SKF_DecryptFinal(HANDLE hKey, BYTE *pbDecryptedData, ULONG *pulDecryptedDataLen);
ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB *pPubKey, BYTE *pucID, ULONG ulIDLen,
                            HANDLE *phHash);
ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE *pbData, ULONG ulDataLen, BYTE *pbHashData, ULONG *pulHashLen);
ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE *pbData, ULONG ulDataLen);
ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE *pHashData, ULONG *pulHashLen);
ULONG DEVAPI SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM *pMacParam, HANDLE *phMac);
ULONG DEVAPI SKF_Mac(HANDLE hMac, BYTE *pbData, ULONG ulDataLen, BYTE *pbMacData, ULONG *pulMacLen);
ULONG DEVAPI SKF_MacUpdate(HANDLE hMac, BYTE *pbData, ULONG ulDataLen);
ULONG DEVAPI SKF_MacFinal(HANDLE hMac, BYTE *pbMacData, ULONG *pulMacDataLen);
/* A new entry point needs an X(...) in SKF_ENTRY_POINTS as well as a prototype here: the loader's
   isEntryPoint and useHelperEntryPoints go only by that list. */
ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle);

/*
 * The 73 entry points the daemon resolves, in its lookup order.
 * X(name) is expanded once per entry point.
 */
/* A table laid out by hand, which clang-format would not keep. */
/* clang-format off */
#define SKF_ENTRY_POINTS(X)                                                                   \
    X(SKF_EnumDev) X(SKF_ConnectDev) X(SKF_GetDevInfo) X(SKF_EnumApplication)                 \
    X(SKF_OpenApplication) X(SKF_EnumContainer) X(SKF_OpenContainer) X(SKF_CreateContainer)   \
    X(SKF_GenECCKeyPair) X(SKF_ImportECCKeyPair) X(SKF_GetContainerType) X(SKF_VerifyPIN)     \
    X(SKF_ECCSignData) X(SKF_ExportPublicKey) X(SKF_ExtECCVerify) X(SKF_ExtECCEncrypt)        \
    X(SKF_DigestInit) X(SKF_Digest) X(SKF_CloseContainer) X(SKF_CloseApplication)             \
    X(SKF_DisConnectDev) X(SKF_CloseHandle) X(SKF_CreateFile) X(SKF_DeleteFile)               \
    X(SKF_EnumFiles) X(SKF_GetFileInfo) X(SKF_ReadFile) X(SKF_WriteFile) X(SKF_EncryptInit)   \
    X(SKF_Encrypt) X(SKF_DecryptInit) X(SKF_Decrypt) X(SKF_SetSymmKey) X(SKF_EncryptUpdate)   \
    X(SKF_EncryptFinal) X(SKF_DecryptUpdate) X(SKF_DecryptFinal) X(SKF_GenRSAKeyPair)         \
    X(SKF_RSASignData) X(SKF_RSAVerify) X(SKF_ECCExportSessionKey) X(SKF_ImportSessionKey)    \
    X(SKF_CreateApplication) X(SKF_GenRandom) X(SKF_DevAuth) X(SKF_ChangeDevAuthKey)          \
    X(SKF_ExtRSAPubKeyOperation) X(SKF_ExtRSAPriKeyOperation) X(SKF_ChangePIN) X(SKF_MacInit) \
    X(SKF_Mac) X(SKF_MacUpdate) X(SKF_MacFinal) X(SKF_DigestUpdate) X(SKF_DigestFinal)        \
    X(SKF_RSAExportSessionKey) X(SKF_ImportRSAKeyPair) X(SKF_GenerateAgreementDataWithECC)    \
    X(SKF_GenerateAgreementDataAndKeyWithECC) X(SKF_GenerateKeyWithECC)                       \
    X(SKF_WaitForDevEvent) X(SKF_CancelWaitForDevEvent) X(SKF_GetDevState) X(SKF_SetLabel)    \
    X(SKF_LockDev) X(SKF_UnlockDev) X(SKF_Transmit) X(SKF_GetPINInfo) X(SKF_UnblockPIN)       \
    X(SKF_DeleteApplication) X(SKF_DeleteContainer) X(SKF_ImportCertificate)                  \
    X(SKF_ExportCertificate)
/* clang-format on */

#ifdef __cplusplus
}
#endif

#endif /* LIRN_SKF_H */
