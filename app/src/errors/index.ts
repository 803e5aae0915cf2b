export {
  detailText,
  errorMessage,
  errorStatus,
  errorText,
  isCommandError,
  isNotSignedIn,
  orgSignInText,
  webAppHost,
  type ApiError,
  type ApiErrorKind,
  type CommandError,
} from './errorText';
