export {
  detailText,
  errorMessage,
  errorStatus,
  errorText,
  fallbackText,
  isCommandError,
  isNotSignedIn,
  orgSignInText,
  webAppHost,
  type ApiError,
  type ApiErrorKind,
  type CommandError,
} from './errorText';
