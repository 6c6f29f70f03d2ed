export { FALLBACK_FAMILY, findUserFontFace, installUserFonts, textFontFamily, userFontFamily, type FontSource } from './fontLookup';
export { checkFontBytes, fontFileError, fontNameFromFile, FONT_ACCEPT, FONT_LIMIT_TEXT, FONT_MAX_BYTES, NOT_A_FONT } from './fontFile';
export { useInstalledFonts, useInstalledUserFonts, useUserFonts } from './useUserFonts';
export { listUserFonts, notifyUserFontsUpdated } from './fontLibrary';
export { userFontFromRow, USER_FONTS_UPDATED, type UserFont, type CommunityFont, type FontStyle } from './fontRecords';
