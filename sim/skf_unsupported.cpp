// Entry points the simulated token does not support: each returns
// SAR_NOTSUPPORTYETERR and changes nothing (faults and the journal still apply).
#include "call.h"

namespace {

// Shared body of every entry point in this file. entry is the exported function's own name,
// written in full (for example "SKF_Transmit"). That is the same full-name form that `skfsim fail`
// checks against its list of entry points, so each wrapper passes exactly its own function name.
ULONG notSupported(const char *entry)
{
    // The Call is built before run and destroyed only after run has returned, so whatever it does
    // on construction and destruction brackets the lambda.
    skfsim::Call call(entry);
    // The caller gets run's return value, so anything run does around the lambda decides the
    // result. The lambda only supplies SAR_NOTSUPPORTYETERR. The cast makes it return ULONG, the
    // type this wrapper returns, whatever type that constant has.
    return call.run([] { return static_cast<ULONG>(SAR_NOTSUPPORTYETERR); });
}

} // namespace

// The parameters are unnamed and never read, so the two ULONG * outputs are left exactly as the
// caller passed them and hold no result after this returns.
ULONG DEVAPI SKF_WaitForDevEvent(LPSTR, ULONG *, ULONG *)
{
    return notSupported("SKF_WaitForDevEvent");
}

// Nothing is ever waiting, because the wait above never starts. This returns the same code whether
// or not a wait was attempted.
ULONG DEVAPI SKF_CancelWaitForDevEvent(void)
{
    return notSupported("SKF_CancelWaitForDevEvent");
}

// Neither the response buffer nor its length pointer is written, so the length the caller passed
// in comes back unchanged.
ULONG DEVAPI SKF_Transmit(DEVHANDLE, BYTE *, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_Transmit");
}

// The file calls on an application handle, down to SKF_WriteFile, never read the handle, so any
// value, including null, gets the same code.
ULONG DEVAPI SKF_CreateFile(HAPPLICATION, LPSTR, ULONG, ULONG, ULONG)
{
    return notSupported("SKF_CreateFile");
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION, LPSTR)
{
    return notSupported("SKF_DeleteFile");
}

ULONG DEVAPI SKF_EnumFiles(HAPPLICATION, LPSTR, ULONG *)
{
    return notSupported("SKF_EnumFiles");
}

ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION, LPSTR, FILEATTRIBUTE *)
{
    return notSupported("SKF_GetFileInfo");
}

// The output buffer and *pulOutLen are left untouched, so a caller that reads the length without
// checking the return value sees its own input.
ULONG DEVAPI SKF_ReadFile(HAPPLICATION, LPSTR, ULONG, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_ReadFile");
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION, LPSTR, ULONG, BYTE *, ULONG)
{
    return notSupported("SKF_WriteFile");
}

// The HCONTAINER * is never written, so no container handle comes out of this or SKF_OpenContainer
// for later container calls to use.
ULONG DEVAPI SKF_CreateContainer(HAPPLICATION, LPSTR, HCONTAINER *)
{
    return notSupported("SKF_CreateContainer");
}

ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION, LPSTR)
{
    return notSupported("SKF_DeleteContainer");
}

ULONG DEVAPI SKF_OpenContainer(HAPPLICATION, LPSTR, HCONTAINER *)
{
    return notSupported("SKF_OpenContainer");
}

// The handle is never examined, so closing any value, including one never opened, returns the
// not-supported code rather than a handle error.
ULONG DEVAPI SKF_CloseContainer(HCONTAINER)
{
    return notSupported("SKF_CloseContainer");
}

ULONG DEVAPI SKF_EnumContainer(HAPPLICATION, LPSTR, ULONG *)
{
    return notSupported("SKF_EnumContainer");
}

ULONG DEVAPI SKF_GetContainerType(HCONTAINER, ULONG *)
{
    return notSupported("SKF_GetContainerType");
}

ULONG DEVAPI SKF_ImportCertificate(HCONTAINER, BOOL, BYTE *, ULONG)
{
    return notSupported("SKF_ImportCertificate");
}

ULONG DEVAPI SKF_ExportCertificate(HCONTAINER, BOOL, BYTE *, ULONG *)
{
    return notSupported("SKF_ExportCertificate");
}

// The public-key blob is not filled in; its bytes keep whatever the caller's memory held.
ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER, ULONG, RSAPUBLICKEYBLOB *)
{
    return notSupported("SKF_GenRSAKeyPair");
}

ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER, ULONG, BYTE *, ULONG, BYTE *, ULONG)
{
    return notSupported("SKF_ImportRSAKeyPair");
}

ULONG DEVAPI SKF_RSASignData(HCONTAINER, BYTE *, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_RSASignData");
}

ULONG DEVAPI SKF_RSAVerify(DEVHANDLE, RSAPUBLICKEYBLOB *, BYTE *, ULONG, BYTE *, ULONG)
{
    return notSupported("SKF_RSAVerify");
}

// The HANDLE * for the session key is not set, so no key handle exists for the encrypt and decrypt
// calls below.
ULONG DEVAPI SKF_RSAExportSessionKey(HCONTAINER, ULONG, RSAPUBLICKEYBLOB *, BYTE *, ULONG *, HANDLE *)
{
    return notSupported("SKF_RSAExportSessionKey");
}

ULONG DEVAPI SKF_ExtRSAPubKeyOperation(DEVHANDLE, RSAPUBLICKEYBLOB *, BYTE *, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_ExtRSAPubKeyOperation");
}

ULONG DEVAPI SKF_ExtRSAPriKeyOperation(DEVHANDLE, RSAPRIVATEKEYBLOB *, BYTE *, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_ExtRSAPriKeyOperation");
}

ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER, ULONG, ECCPUBLICKEYBLOB *)
{
    return notSupported("SKF_GenECCKeyPair");
}

ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER, ENVELOPEDKEYBLOB *)
{
    return notSupported("SKF_ImportECCKeyPair");
}

ULONG DEVAPI SKF_ECCSignData(HCONTAINER, BYTE *, ULONG, ECCSIGNATUREBLOB *)
{
    return notSupported("SKF_ECCSignData");
}

ULONG DEVAPI SKF_ECCExportSessionKey(HCONTAINER, ULONG, ECCPUBLICKEYBLOB *, ECCCIPHERBLOB *, HANDLE *)
{
    return notSupported("SKF_ECCExportSessionKey");
}

ULONG DEVAPI SKF_ExtECCEncrypt(DEVHANDLE, ECCPUBLICKEYBLOB *, BYTE *, ULONG, ECCCIPHERBLOB *)
{
    return notSupported("SKF_ExtECCEncrypt");
}

ULONG DEVAPI SKF_ExtECCVerify(DEVHANDLE, ECCPUBLICKEYBLOB *, BYTE *, ULONG, ECCSIGNATUREBLOB *)
{
    return notSupported("SKF_ExtECCVerify");
}

ULONG DEVAPI SKF_GenerateAgreementDataWithECC(HCONTAINER, ULONG, ECCPUBLICKEYBLOB *, BYTE *, ULONG, HANDLE *)
{
    return notSupported("SKF_GenerateAgreementDataWithECC");
}

// The long parameter list only matches the exported signature; none of the ten arguments is used.
ULONG DEVAPI SKF_GenerateAgreementDataAndKeyWithECC(HANDLE, ULONG, ECCPUBLICKEYBLOB *, ECCPUBLICKEYBLOB *,
                                                    ECCPUBLICKEYBLOB *, BYTE *, ULONG, BYTE *, ULONG, HANDLE *)
{
    return notSupported("SKF_GenerateAgreementDataAndKeyWithECC");
}

ULONG DEVAPI SKF_GenerateKeyWithECC(HANDLE, ECCPUBLICKEYBLOB *, ECCPUBLICKEYBLOB *, BYTE *, ULONG, HANDLE *)
{
    return notSupported("SKF_GenerateKeyWithECC");
}

ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER, BOOL, BYTE *, ULONG *)
{
    return notSupported("SKF_ExportPublicKey");
}

ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER, ULONG, BYTE *, ULONG, HANDLE *)
{
    return notSupported("SKF_ImportSessionKey");
}

// Each streaming cipher call stands alone. There is no Init, Update, Final order to keep, and
// every call in the group returns the same code.
ULONG DEVAPI SKF_EncryptUpdate(HANDLE, BYTE *, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_EncryptUpdate");
}

ULONG DEVAPI SKF_EncryptFinal(HANDLE, BYTE *, ULONG *)
{
    return notSupported("SKF_EncryptFinal");
}

ULONG DEVAPI SKF_DecryptUpdate(HANDLE, BYTE *, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_DecryptUpdate");
}

ULONG DEVAPI SKF_DecryptFinal(HANDLE, BYTE *, ULONG *)
{
    return notSupported("SKF_DecryptFinal");
}

// The HANDLE * is left unset, so SKF_Digest, SKF_DigestUpdate and SKF_DigestFinal never receive a
// handle produced here.
ULONG DEVAPI SKF_DigestInit(DEVHANDLE, ULONG, ECCPUBLICKEYBLOB *, BYTE *, ULONG, HANDLE *)
{
    return notSupported("SKF_DigestInit");
}

ULONG DEVAPI SKF_Digest(HANDLE, BYTE *, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_Digest");
}

ULONG DEVAPI SKF_DigestUpdate(HANDLE, BYTE *, ULONG)
{
    return notSupported("SKF_DigestUpdate");
}

ULONG DEVAPI SKF_DigestFinal(HANDLE, BYTE *, ULONG *)
{
    return notSupported("SKF_DigestFinal");
}

// The MAC group behaves like the digest group: SKF_MacInit writes no handle, and SKF_Mac,
// SKF_MacUpdate and SKF_MacFinal return the not-supported code whatever handle they get.
ULONG DEVAPI SKF_MacInit(HANDLE, BLOCKCIPHERPARAM *, HANDLE *)
{
    return notSupported("SKF_MacInit");
}

ULONG DEVAPI SKF_Mac(HANDLE, BYTE *, ULONG, BYTE *, ULONG *)
{
    return notSupported("SKF_Mac");
}

ULONG DEVAPI SKF_MacUpdate(HANDLE, BYTE *, ULONG)
{
    return notSupported("SKF_MacUpdate");
}

ULONG DEVAPI SKF_MacFinal(HANDLE, BYTE *, ULONG *)
{
    return notSupported("SKF_MacFinal");
}
