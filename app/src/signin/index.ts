export { NoAccessScreen, type NoAccessScreenProps } from './NoAccessScreen';
export { badgeLetter, orgAddress, orgDisplayName, orgDomainSuffix, personalKeyPrefix } from './orgNames';
export { OrgSwitcher, type OrgSwitcherProps } from './OrgSwitcher';
export { SignInScreen, type SignInScreenProps } from './SignInScreen';
