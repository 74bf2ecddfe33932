#pragma once

// Constants shared by the application and its helper programs: extended-attribute names, whose values
// are fixed byte for byte since every program reads them, and the application's identifier.
struct SystemExtensionSupports
{
    // The application's identifier; also names its settings folder.
    static constexpr const char* DriveBundleID = "com.pemramobile.pemradrive";
    // Marks a placeholder file.
    static constexpr const char* placeholderKey = "attributes.extern.filetype.for.filesystem.yorvi.pemra";
    // Marks a folder in which placeholders may stand.
    static constexpr const char* placeholderTargetKey = "yorvi_folder_sparsefile_flag_pemra";
    // Marks the root folders and the containers the application creates in them.
    static constexpr const char* placeholderRootfolderFlagKey =
        "attributes.extern.filetype.for.yorvi.rootfolderflag.pemra";
    // Marks an item of a read-only share.
    static constexpr const char* YV_XATTR_ReadOnly_Key = "calvero.drive.read.only.kaltopemra";
};
