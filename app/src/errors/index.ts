export {
  detailText,
  errorMessage,
  errorStatus,
  errorText,
  isCommandError,
  isNotSignedIn,
  orgSignInText,
  type ApiError,
  type ApiErrorKind,
  type CommandError,
} from './errorText';
